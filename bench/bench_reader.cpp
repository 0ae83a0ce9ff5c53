// The page reader against simdjson on the same bytes: pages saved by zbench-floor
// (ZBENCH_SAVE_PAGES=DIR), each read REPS times into the driver's cell table and into
// simdjson's DOM (its tape: the same work of finding and decoding every value), alternating
// so that both see the same machine.
//
//   zbench-reader DIR REPS
//
// Prints one line: bytes, both readers' medians in MB/s and their ratio.
#include <dirent.h>
#include <simdjson.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_common.h"
#include "statement/result_page.h"

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: zbench-reader DIR REPS\n");
    return 2;
  }
  std::vector<std::string> pages;
  if (DIR *d = opendir(argv[1])) {
    while (dirent *e = readdir(d)) {
      const std::string name = e->d_name;
      if (name.rfind("page-", 0) != 0) continue;
      const std::string path = std::string(argv[1]) + "/" + name;
      FILE *f = std::fopen(path.c_str(), "rb");
      if (f == nullptr) continue;
      std::string text;
      char buf[1 << 16];
      std::size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
      std::fclose(f);
      pages.push_back(std::move(text));
    }
    closedir(d);
  }
  if (pages.empty()) {
    std::fprintf(stderr, "zbench-reader: no pages in %s\n", argv[1]);
    return 1;
  }
  std::size_t bytes = 0;
  for (const auto &p : pages) bytes += p.size();
  const int reps = std::max(1, std::atoi(argv[2]));
  std::vector<double> ours, theirs;
  simdjson::dom::parser parser;
  std::vector<simdjson::padded_string> padded;
  for (const auto &p : pages) padded.emplace_back(p);
  std::size_t cells = 0, elements = 0;
  zodbc::ResultPage page, previous;
  for (int rep = 0; rep < reps; ++rep) {
    // The driver reads a body where it was received (decoding it in place): fresh copies, made
    // before the clock starts.
    std::vector<zodbc::LargeText> bodies;
    for (const auto &p : pages) bodies.emplace_back(p.data(), p.size());
    double t0 = zbench::now_seconds();
    for (auto &body : bodies) {
      Json::Value doc;
      std::string errors;
      if (!page.parse(std::move(body), doc, &errors, &previous)) {
        std::fprintf(stderr, "zbench-reader: %s\n", errors.c_str());
        return 1;
      }
      cells += page.row_count();
      previous.swap(page);
    }
    ours.push_back(zbench::now_seconds() - t0);
    t0 = zbench::now_seconds();
    for (const auto &p : padded) {
      simdjson::dom::element doc;
      if (parser.parse(p).get(doc) != simdjson::SUCCESS) {
        std::fprintf(stderr, "zbench-reader: simdjson refused a page\n");
        return 1;
      }
      simdjson::dom::array rows;
      if (doc["data"]["rows"].get(rows) == simdjson::SUCCESS) elements += rows.size();
    }
    theirs.push_back(zbench::now_seconds() - t0);
  }
  const double mb = static_cast<double>(bytes) / 1e6;
  const double a = zbench::median(ours), b = zbench::median(theirs);
  std::printf(
      "pages=%zu bytes=%zu reps=%d reader_mb_s=%.1f simdjson_mb_s=%.1f reader_over_simdjson=%.2f "
      "rows=%zu/%zu\n",
      pages.size(), bytes, reps, mb / a, mb / b, a / b, cells / static_cast<std::size_t>(reps),
      elements / static_cast<std::size_t>(reps));
  return 0;
}
