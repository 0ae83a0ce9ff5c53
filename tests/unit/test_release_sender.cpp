// The release sender's side of releases that ride on the connection's next request: which of
// the queued releases go, in which order, and what comes back when the service does not take
// them. Nothing here sends a request or starts the sender's thread.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "connection/release_sender.h"

using zodbc::ReleaseSender;

namespace {

const std::string kBase = "http://127.0.0.1:1/api/connect/v1/";
const std::string kExecute = kBase + "zdbc/prepared/7/cursors";

ReleaseSender::Session session(uint64_t generation, bool takes_header) {
  ReleaseSender::Session s;
  s.generation = generation;
  s.base_url = kBase;
  s.token = "t0k3n";
  s.takes_release_header = takes_header;
  return s;
}

std::vector<std::string> names(const std::string &prefix, int from, int to) {
  std::vector<std::string> out;
  for (int i = from; i < to; ++i) out.push_back(prefix + std::to_string(i));
  return out;
}

TEST(ReleaseSenderRides, WhatRidesAndWhatComesBack) {
  ReleaseSender sender;
  sender.set_session(session(1, true));
  auto queue = [&](const std::vector<std::string> &resources, uint64_t generation = 1) {
    for (const auto &r : resources) sender.add(r, generation);
  };

  queue({"zdbc/prepared/1/cursors/2", "zdbc/prepared/1"});
  // Requests that do not authenticate to the session carry none.
  for (const std::string &url :
       {kBase + "authentication", std::string("http://127.0.0.1:1/api/oauth2/token/x"),
        std::string("http://elsewhere/api/connect/v1/zdbc/prepared"), kBase + "zdbc/"}) {
    SCOPED_TRACE(url);
    EXPECT_TRUE(sender.take_riding(url).empty());
  }
  EXPECT_EQ(sender.take_riding(kExecute),
            (std::vector<std::string>{"zdbc/prepared/1/cursors/2", "zdbc/prepared/1"}));
  EXPECT_EQ(sender.size(), 2u);  // on their way until the answer says
  EXPECT_TRUE(sender.take_riding(kExecute).empty()) << "one request at a time";
  sender.rode(2, false);
  EXPECT_EQ(sender.size(), 0u);

  // Taken in part: the rest comes back to the head, in order, ahead of what was queued
  // meanwhile, and from then on goes apart: nothing rides past it.
  queue({"zdbc/prepared/3/cursors/4", "zdbc/prepared/3/cursors/5", "zdbc/prepared/3/cursors/6"});
  ASSERT_EQ(sender.take_riding(kExecute).size(), 3u);
  queue({"zdbc/prepared/8/cursors/9"});
  sender.rode(1, false);
  EXPECT_EQ(sender.size(), 3u);
  EXPECT_TRUE(sender.take_riding(kExecute).empty());
  sender.end_session();
  sender.set_session(session(2, true));

  // At most kMaxRiding on one request; the others ride on the next.
  queue(names("zdbc/prepared/", 100, 140), 2);
  EXPECT_EQ(sender.take_riding(kExecute), names("zdbc/prepared/", 100, 132));
  sender.rode(ReleaseSender::kMaxRiding, false);
  EXPECT_EQ(sender.take_riding(kExecute), names("zdbc/prepared/", 132, 140));
  // An acknowledgement larger than what was sent releases what was sent, no more.
  queue({"zdbc/prepared/200"}, 2);
  sender.rode(99, false);
  EXPECT_EQ(sender.size(), 1u);
  EXPECT_EQ(sender.take_riding(kExecute), (std::vector<std::string>{"zdbc/prepared/200"}));

  // An answer without the acknowledgement: everything comes back, and the session stops
  // offering the header, also when its settings are handed over again.
  sender.rode(0, true);
  EXPECT_EQ(sender.size(), 1u);
  sender.end_session();
  sender.set_session(session(3, true));
  queue({"zdbc/prepared/300"}, 3);
  ASSERT_EQ(sender.take_riding(kExecute).size(), 1u);
  sender.rode(0, true);
  queue({"zdbc/prepared/301"}, 3);
  sender.set_session(session(3, true));
  EXPECT_TRUE(sender.take_riding(kExecute).empty());
  EXPECT_EQ(sender.size(), 2u);

  // A new session that takes the header offers it again; releases of earlier sessions are
  // dropped, never sent with its token.
  sender.set_session(session(4, true));
  queue({"zdbc/prepared/400"}, 4);
  EXPECT_EQ(sender.take_riding(kExecute), (std::vector<std::string>{"zdbc/prepared/400"}));
  sender.rode(1, false);
  EXPECT_EQ(sender.size(), 0u);

  // A service that does not take the header: none ride.
  sender.set_session(session(5, false));
  queue({"zdbc/prepared/500"}, 5);
  EXPECT_TRUE(sender.take_riding(kExecute).empty());
  EXPECT_EQ(sender.size(), 1u);
}

}  // namespace
