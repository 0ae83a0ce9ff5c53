#include "support/odbc_config.h"

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace ztest {

namespace {
void write_file(const std::string &path, const std::string &text) {
  std::ofstream out(path, std::ios::trunc);
  out << text;
}
}  // namespace

OdbcConfig::OdbcConfig() {
  char tmpl[] = "/tmp/zodbc-test-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;
  // Registered as it is for users: with Threading=0 the Driver Manager adds no lock of its own,
  // so calls on different connections reach the driver at the same time.
  std::ostringstream inst;
  inst << "[" << kDriverName << "]\n"
       << "Description=KYVO ODBC driver under test\n"
       << "Driver=" << ZODBC_DRIVER_PATH << "\n"
       << "Setup=" << ZODBC_DRIVER_PATH << "\n"
       << "Threading=0\n"
       << "UsageCount=1\n";
  write_file(odbcinst_ini_path(), inst.str());
  write_file(odbc_ini_path(), "");
  setenv("ODBCSYSINI", dir_.c_str(), 1);
  setenv("ODBCINSTINI", "odbcinst.ini", 1);
  setenv("ODBCINI", odbc_ini_path().c_str(), 1);
  setenv("HOME", dir_.c_str(), 1);
  // The user-level odbc.ini of unixODBC is $HOME/.odbc.ini: keep it the same file.
  symlink(odbc_ini_path().c_str(), (dir_ + "/.odbc.ini").c_str());
}

OdbcConfig::~OdbcConfig() {
  if (getenv("ZODBC_KEEP_TEST_DIR") == nullptr) {
    std::string cmd = "rm -rf '" + dir_ + "'";
    if (system(cmd.c_str()) != 0) {
    }
  }
}

void OdbcConfig::add_dsn(const std::string &name, const std::map<std::string, std::string> &keys) {
  std::ostringstream section;
  section << "[" << name << "]\n"
          << "Driver=" << kDriverName << "\n";
  for (const auto &kv : keys) section << kv.first << "=" << kv.second << "\n";
  std::string text = read_file(odbc_ini_path());
  // Drop an existing section of the same name.
  std::string header = "[" + name + "]\n";
  size_t pos = text.find(header);
  if (pos != std::string::npos) {
    size_t end = text.find("\n[", pos + header.size());
    // The section runs up to the next line that starts with "[". For "[a]\nX=1\n[b]\n" and name
    // "a", end is 7, so 8 characters go and "[b]\n" remains; the last section is cut to the end of
    // the text.
    text.erase(pos, end == std::string::npos ? std::string::npos : end + 1 - pos);
  }
  write_file(odbc_ini_path(), text + section.str());
}

std::string OdbcConfig::read_file(const std::string &path) const {
  // A file that cannot be opened reads as an empty string.
  std::ifstream in(path);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

OdbcConfig &odbc_config() {
  static OdbcConfig config;
  return config;
}

}  // namespace ztest
