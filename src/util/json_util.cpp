#include "util/json_util.h"

#include <memory>
#include <sstream>

namespace zodbc {

namespace {

// Deep enough for every answer the service gives; far below what would exhaust the stack.
constexpr int kJsonNestingLimit = 64;

Json::StreamWriterBuilder make_writer(const char *indentation) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = indentation;
  builder["emitUTF8"] = true;
  return builder;
}

}  // namespace

std::string to_compact_json(const Json::Value &value) {
  // Every execute request writes its body: the writer (whose making reads the builder's
  // settings) and the stream are made once per thread and reused.
  thread_local struct Writer {
    std::unique_ptr<Json::StreamWriter> writer{make_writer("").newStreamWriter()};
    std::ostringstream out;
  } w;
  w.out.str(std::string());
  w.out.clear();
  w.writer->write(value, &w.out);
  return w.out.str();
}

std::string to_pretty_json(const Json::Value &value) {
  static const Json::StreamWriterBuilder builder = make_writer("   ");
  return Json::writeString(builder, value);
}

bool parse_json(const char *begin, const char *end, Json::Value &out, std::string *errors) {
  thread_local std::unique_ptr<Json::CharReader> reader = [] {
    Json::CharReaderBuilder builder;
    builder["stackLimit"] = kJsonNestingLimit;
    builder["collectComments"] = false;
    // Text after the first value is an error, so "{} x" fails instead of yielding {}.
    builder["failIfExtra"] = true;
    return std::unique_ptr<Json::CharReader>(builder.newCharReader());
  }();
  std::string messages;
  bool ok = false;
  try {
    // jsoncpp throws when the nesting limit is exceeded, so the catch is what turns too deep a
    // document into an ordinary failure.
    ok = reader->parse(begin, end, &out, &messages);
  } catch (const std::exception &e) {
    messages = e.what();
    ok = false;
  }
  if (!ok) {
    out = Json::Value();
    if (errors) *errors = messages;
  }
  return ok;
}

}  // namespace zodbc
