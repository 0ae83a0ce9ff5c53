#pragma once
// Forward declarations of the four handle classes and their shared-pointer types.

#include <memory>

namespace zodbc {

class Environment;
class Connection;
class Statement;
class Descriptor;
class DescriptorRecord;
class ODBCErrorContext;

using SPEnvironment = std::shared_ptr<Environment>;
using SPConnection = std::shared_ptr<Connection>;
using SPStatement = std::shared_ptr<Statement>;
using SPDescriptor = std::shared_ptr<Descriptor>;
using SPDescriptorRecord = std::shared_ptr<DescriptorRecord>;

// The connection a statement or descriptor belongs to (empty for a null pointer or once the
// connection is gone), and the diagnostic records of each; defined with the statement and
// descriptor objects, so that code that only knows these declarations can still reach them.
SPConnection statement_connection(const SPStatement &stmt);
SPConnection descriptor_connection(const SPDescriptor &desc);
std::shared_ptr<ODBCErrorContext> statement_error_context(const SPStatement &stmt);
std::shared_ptr<ODBCErrorContext> descriptor_error_context(const SPDescriptor &desc);

}  // namespace zodbc
