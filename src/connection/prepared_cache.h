#pragma once
// Prepared statements a connection keeps after its statements let them go, by SQL text, so that
// running the same text again (an application's loop of SQLExecDirect, a prepare per call)
// executes the kept one instead of preparing it anew. Each kept statement is handed to one
// statement at a time; the service may still have forgotten it, which the statement handles by
// preparing the text again.

#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <vector>

namespace zodbc {

struct KeptPrepared {
  std::string path;  // "zdbc/prepared/<id>"
  int command_type = 0;
  int num_parameters = 0;
  uint64_t generation = 0;  // the session it was prepared in
};

class PreparedCache {
 public:
  // More than most loops alternate between; few enough to hold little on the service.
  static constexpr std::size_t kCapacity = 32;

  // Takes out the kept statement of this text prepared in session `generation`; false if none.
  bool take(const std::string &sql, uint64_t generation, KeptPrepared &out);
  // Keeps a statement prepared in session `generation` (the current one); returns those that
  // no longer fit, oldest last, for the caller to release on the service.
  std::vector<KeptPrepared> keep(const std::string &sql, KeptPrepared kept, uint64_t generation);
  // Takes out everything kept, for the caller to release.
  std::vector<KeptPrepared> take_all();
  // Forgets everything kept (the session ended: its statements went with it).
  void clear();
  std::size_t size() const;

 private:
  struct Entry {
    std::string sql;
    KeptPrepared kept;
  };
  mutable std::mutex mutex_;  // a statement may end outside its connection's call lock
  std::list<Entry> entries_;  // the most recently kept first
};

}  // namespace zodbc
