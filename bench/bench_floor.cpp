// The floor of the protocol: the requests the driver makes for a query, made with libcurl on one
// reused handle and parsed with the same readers (pages with the driver's page reader, other
// answers with jsoncpp), with no ODBC layer. Nothing the driver
// does can be cheaper than this; the distance to it is the driver's own cost.
//
//   zbench-floor PORT USER PASSWORD fetch SQL BATCH parse|transfer
//       login, prepare, execute, every page (start/size/wait/schema as the driver asks; BATCH 0
//       grows the pages as the driver does without QueryBatchSize), delete
//       the cursor and the prepared statement. "parse" reads every page with the driver's page
//       reader (the response text decoded in place into a cell table) and reads three columns
//       of every row;
//       "transfer" only receives the bytes.
//   zbench-floor PORT USER PASSWORD latency REPS EXCHANGES
//       SELECT 1 REPS times. EXCHANGES 5: prepare, execute, first page, delete cursor, delete
//       prepared statement (the driver's sequence per execute-fetch-close); 3: prepare,
//       execute, first page only (the prepared statement is then deleted outside the timing).
//
// Prints one line of key=value pairs.
#include <curl/curl.h>
#include <json/json.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench_common.h"
#include "statement/page_sizing.h"
#include "statement/result_page.h"

namespace {

constexpr long kReceiveBuffer = 512L * 1024L;
constexpr unsigned kWaitMs = 1170u * 1000u;

struct Response {
  long status = 0;
  zodbc::LargeText body;  // as the driver receives a response
};

size_t on_header(char *data, size_t size, size_t count, void *user) {
  const size_t n = size * count;
  static const char kName[] = "content-length:";
  if (n > sizeof kName && strncasecmp(data, kName, sizeof kName - 1) == 0) {
    const unsigned long long length = std::strtoull(data + sizeof kName - 1, nullptr, 10);
    if (length > 0 && length < (1ULL << 31)) static_cast<Response *>(user)->body.reserve(length);
  }
  return n;
}

size_t on_body(char *data, size_t size, size_t count, void *user) {
  static_cast<Response *>(user)->body.append(data, size * count);
  return size * count;
}

class Client {
 public:
  explicit Client(int port)
      : base_("http://127.0.0.1:" + std::to_string(port)), h_(curl_easy_init()) {
    curl_easy_setopt(h_, CURLOPT_BUFFERSIZE, kReceiveBuffer);
    curl_easy_setopt(h_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h_, CURLOPT_USERAGENT, "zbench-floor");
    curl_easy_setopt(h_, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h_, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h_, CURLOPT_HEADERDATA, &response_);
    curl_easy_setopt(h_, CURLOPT_WRITEDATA, &response_);
  }
  ~Client() {
    curl_slist_free_all(get_headers_);
    curl_slist_free_all(post_headers_);
    curl_easy_cleanup(h_);
  }
  Client(const Client &) = delete;
  Client &operator=(const Client &) = delete;

  void set_token(const std::string &token) {
    curl_slist_free_all(get_headers_);
    curl_slist_free_all(post_headers_);
    get_headers_ = post_headers_ = nullptr;
    for (curl_slist **list : {&get_headers_, &post_headers_}) {
      *list = curl_slist_append(*list, ("Authorization: Bearer " + token).c_str());
      *list = curl_slist_append(*list, "Accept: application/json");
      *list = curl_slist_append(*list, "Accept-Charset: utf-8");
    }
    post_headers_ = curl_slist_append(post_headers_, "Content-Type: application/json");
    post_headers_ = curl_slist_append(post_headers_, "Expect:");
  }

  // path is appended to the server URL ("/api/..."). Exits on a transport failure.
  Response &request(const char *method, const std::string &path,
                    const std::string *body = nullptr) {
    response_.status = 0;
    response_.body.clear();
    const std::string url = base_ + path;
    curl_easy_setopt(h_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h_, CURLOPT_CUSTOMREQUEST, nullptr);
    if (body != nullptr) {
      curl_easy_setopt(h_, CURLOPT_POST, 1L);
      curl_easy_setopt(h_, CURLOPT_POSTFIELDSIZE, static_cast<long>(body->size()));
      curl_easy_setopt(h_, CURLOPT_POSTFIELDS, body->c_str());
      curl_easy_setopt(h_, CURLOPT_HTTPHEADER, post_headers_);
    } else {
      curl_easy_setopt(h_, CURLOPT_HTTPGET, 1L);
      if (std::strcmp(method, "DELETE") == 0) curl_easy_setopt(h_, CURLOPT_CUSTOMREQUEST, "DELETE");
      curl_easy_setopt(h_, CURLOPT_HTTPHEADER, get_headers_);
    }
    const CURLcode rc = curl_easy_perform(h_);
    if (rc != CURLE_OK) {
      std::fprintf(stderr, "zbench-floor: %s %s: %s\n", method, url.c_str(),
                   curl_easy_strerror(rc));
      std::exit(1);
    }
    curl_easy_getinfo(h_, CURLINFO_RESPONSE_CODE, &response_.status);
    if (response_.status < 200 || response_.status > 299) {
      std::fprintf(stderr, "zbench-floor: %s %s: status %ld\n%s\n", method, url.c_str(),
                   response_.status, response_.body.c_str());
      std::exit(1);
    }
    return response_;
  }

 private:
  std::string base_;
  CURL *h_;
  Response response_;
  curl_slist *get_headers_ = nullptr;
  curl_slist *post_headers_ = nullptr;
};

class Parser {
 public:
  Parser() {
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    reader_.reset(builder.newCharReader());
  }
  void parse(const zodbc::LargeText &text, Json::Value &out) {
    std::string errors;
    if (!reader_->parse(text.data(), text.data() + text.size(), &out, &errors)) {
      std::fprintf(stderr, "zbench-floor: bad JSON: %s\n", errors.c_str());
      std::exit(1);
    }
  }

 private:
  std::unique_ptr<Json::CharReader> reader_;
};

const std::string kApi = "/api/connect/v1/";

std::string json_text(const Json::Value &v) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, v);
}

void login(Client &c, Parser &p, const std::string &user, const std::string &password) {
  c.set_token("");
  Json::Value body;
  body["username"] = user;
  body["password"] = password;
  const std::string text = json_text(body);
  Json::Value doc;
  p.parse(c.request("POST", "/api/oauth2/token?client_id=&consumer=&api=connect", &text).body, doc);
  c.set_token(doc["access_token"].asString());
}

// Element 5 of data.rows[0] of a status answer.
const Json::Value &status_result(const Json::Value &doc) {
  return doc["data"]["rows"][0][5];
}

struct Cursor {
  std::string prepared_path;
  std::string cursor_path;
};

Cursor prepare_and_execute(Client &c, Parser &p, const std::string &sql) {
  Json::Value body;
  body["command"] = sql.back() == ';' ? sql : sql + ";";
  const std::string text = json_text(body);
  Json::Value doc;
  p.parse(c.request("POST", kApi + "zdbc/prepared", &text).body, doc);
  Cursor cur;
  cur.prepared_path = kApi + "zdbc/prepared/" + status_result(doc)["preparedId"].asString();
  static const std::string kEmpty = "{}";
  p.parse(c.request("POST", cur.prepared_path + "/cursors", &kEmpty).body, doc);
  cur.cursor_path = cur.prepared_path + "/cursors/" + status_result(doc).asString();
  return cur;
}

std::string page_path(const Cursor &cur, long long start, int batch, bool schema) {
  char query[128];
  std::snprintf(query, sizeof query, "?start=%lld&size=%d&wait=%u&schema=%s", start, batch, kWaitMs,
                schema ? "true" : "false");
  return cur.cursor_path + query;
}

// "totalRows" of a page without parsing it: the service writes it after the rows.
long long total_rows_of(const zodbc::LargeText &body) {
  static const char kKey[] = "\"totalRows\":";
  const std::size_t at = body.rfind(kKey);
  if (at == std::string::npos) {
    std::fprintf(stderr, "zbench-floor: page without totalRows\n");
    std::exit(1);
  }
  return std::strtoll(body.c_str() + at + sizeof kKey - 1, nullptr, 10);
}

// ZBENCH_SAVE_PAGES=DIR: each page's text into DIR/page-N.json, for zbench-reader.
void save_page(const char *dir, long long index, const zodbc::LargeText &body) {
  const std::string path = std::string(dir) + "/page-" + std::to_string(index) + ".json";
  if (FILE *f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(body.data(), 1, body.size(), f);
    std::fclose(f);
  }
}

int run_fetch(Client &c, Parser &p, const std::string &sql, int batch, bool parse) {
  const double t0 = zbench::now_seconds();
  const double cpu0 = zbench::cpu_seconds();
  const Cursor cur = prepare_and_execute(c, p, sql);
  zbench::TableChecksum sum;
  std::size_t max_page = 0, bytes = 0;
  long long pages = 0;
  Json::Value doc;
  zodbc::ResultPage page;
  zodbc::PageSizing sizing;  // BATCH 0: pages grow as the driver's do without QueryBatchSize
  for (long long start = 0; pages < 10000000; ++pages) {
    const int asked = sizing.next_page_rows(batch);
    Response &r = c.request("GET", page_path(cur, start, asked, start == 0));
    const std::size_t page_bytes = r.body.size();
    if (const char *dir = std::getenv("ZBENCH_SAVE_PAGES")) save_page(dir, pages, r.body);
    max_page = std::max(max_page, r.body.size());
    bytes += r.body.size();
    long long total = -1, page_rows = 0;
    if (parse) {
      // The previous page goes first, as nothing here needs it while the next is read.
      page.clear();
      std::string errors;
      if (!page.parse(std::move(r.body), doc, &errors)) {
        std::fprintf(stderr, "zbench-floor: bad page: %s\n", errors.c_str());
        return 1;
      }
      r.body.clear();
      page_rows = static_cast<long long>(page.row_count());
      for (std::size_t i = 0; i < page.row_count(); ++i) {
        const zodbc::RowView row = page.row(i);
        sum.id_sum += row[0].asInt64();
        sum.i32_sum += row[1].asInt64();
        if (row.size() >= 10 && row[9].isNull()) ++sum.nulls;
      }
      total = doc["data"]["totalRows"].asInt64();
    } else {
      total = total_rows_of(r.body);
      // Pages are full until the last: the service waits for the rows.
      page_rows = total == -1 ? asked : std::min<long long>(asked, total - start);
      if (page_rows < 0) page_rows = 0;
    }
    sizing.page_received(asked, static_cast<std::size_t>(page_rows), page_bytes);
    sum.rows += page_rows;
    const long long next = start + page_rows;
    if (page_rows == 0 || (total != -1 && total <= next)) break;
    start = next;
  }
  c.request("DELETE", cur.cursor_path);
  c.request("DELETE", cur.prepared_path);
  const double seconds = zbench::now_seconds() - t0;
  const double cpu = zbench::cpu_seconds() - cpu0;
  std::printf("seconds=%.6f rows_per_s=%.1f cpu_s=%.6f pages=%lld bytes=%zu max_page_bytes=%zu",
              seconds, static_cast<double>(sum.rows) / seconds, cpu, pages + 1, bytes, max_page);
  if (parse) {
    sum.print(stdout);
  } else {
    std::printf(" rows=%lld", sum.rows);
  }
  std::printf(" peak_rss_kb=%ld\n", zbench::peak_rss_kb());
  return 0;
}

int run_latency(Client &c, Parser &p, int reps, int exchanges) {
  std::vector<double> times;
  times.reserve(static_cast<std::size_t>(reps));
  Json::Value doc;
  const double start = zbench::now_seconds();
  for (int i = 0; i < reps; ++i) {
    const double t0 = zbench::now_seconds();
    const Cursor cur = prepare_and_execute(c, p, "SELECT 1");
    p.parse(c.request("GET", page_path(cur, 0, 200, true)).body, doc);
    if (doc["data"]["rows"][0][0].asInt() != 1) {
      std::fprintf(stderr, "zbench-floor: SELECT 1 gave no 1\n");
      return 1;
    }
    if (exchanges == 5) {
      c.request("DELETE", cur.cursor_path);
      c.request("DELETE", cur.prepared_path);
      times.push_back(zbench::now_seconds() - t0);
    } else {
      // Three timed exchanges; the release that keeps the session within its limits is not.
      times.push_back(zbench::now_seconds() - t0);
      c.request("DELETE", cur.prepared_path);
    }
  }
  const double total = zbench::now_seconds() - start;
  std::printf("reps=%d seconds=%.6f median_us=%.1f p90_us=%.1f p99_us=%.1f\n", reps, total,
              zbench::median(times) * 1e6, zbench::percentile(times, 0.9) * 1e6,
              zbench::percentile(times, 0.99) * 1e6);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 5) {
    std::fprintf(stderr,
                 "usage: zbench-floor PORT USER PASSWORD fetch SQL BATCH parse|transfer\n"
                 "       zbench-floor PORT USER PASSWORD latency REPS 3|5\n");
    return 2;
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  int rc = 2;
  {
    Client client(std::atoi(argv[1]));
    Parser parser;
    login(client, parser, argv[2], argv[3]);
    const std::string mode = argv[4];
    if (mode == "fetch" && argc == 8) {
      rc = run_fetch(client, parser, argv[5], std::atoi(argv[6]),
                     std::strcmp(argv[7], "transfer") != 0);
    } else if (mode == "latency" && argc == 7) {
      rc = run_latency(client, parser, std::atoi(argv[5]), std::atoi(argv[6]));
    } else {
      std::fprintf(stderr, "zbench-floor: bad arguments\n");
    }
  }
  curl_global_cleanup();
  return rc;
}
