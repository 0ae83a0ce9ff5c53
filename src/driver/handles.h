#pragma once
// Forward declarations of the four handle classes and their shared-pointer types.

#include <memory>

namespace zodbc {

class Environment;
class Connection;
class Statement;
class Descriptor;
class DescriptorRecord;

using SPEnvironment = std::shared_ptr<Environment>;
using SPConnection = std::shared_ptr<Connection>;
using SPStatement = std::shared_ptr<Statement>;
using SPDescriptor = std::shared_ptr<Descriptor>;
using SPDescriptorRecord = std::shared_ptr<DescriptorRecord>;

}  // namespace zodbc
