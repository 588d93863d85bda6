// The fixture of the answer-form tests: a session of its own and the "msg"
// members a packet answer becomes, checked case by case from a table.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "server/engine/ds_commu.h"
#include "server/web/answers/ws_answer_table.h"

struct WsAnswerCase {
  int cmd;
  int32_t value;
  std::vector<uint8_t> body;
  std::string members;  // or "DROPPED"
};

class WsAnswerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
  }
  // The members of answer cmd with this value and body, or "DROPPED".
  std::string Answer(int cmd, int32_t value, const std::vector<uint8_t>& body, int coord_choice = 0,
                     int32_t* ret_out = nullptr) {
    session_.m_nCoordChoice = coord_choice;
    const WsAnswerForm* form = FindWsAnswerForm(cmd);
    if (form == nullptr || form->writer == nullptr) return "NO WRITER";
    int32_t ret = value;
    std::string text;
    const bool sent = form->writer(session_, body, &ret, &text);
    if (ret_out != nullptr) *ret_out = ret;
    return sent ? text : "DROPPED";
  }
  // Each case's members; "ret" stays the answer's value.
  void Check(const std::vector<WsAnswerCase>& cases) {
    for (const WsAnswerCase& c : cases) {
      int32_t ret = 0;
      EXPECT_EQ(Answer(c.cmd, c.value, c.body, 0, &ret), c.members) << c.cmd << " value " << c.value;
      EXPECT_EQ(ret, c.value) << c.cmd;
    }
  }
  DsCommu engine_;
  DsConnect session_{&engine_};
};
