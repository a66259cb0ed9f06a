// A driver connected to the scripted printer.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "cmd_peer.h"
#include "fp_emulator.h"
#include "lumo_fp.h"

namespace cmdtest {

class DriverOnPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(peer.Path().empty());
    ASSERT_EQ(0, fp.OpenPort(peer.Path().c_str(), 115200));
  }
  // Every byte the driver sent must be in `fpemu --commands`, or that list
  // would offer it to a new command.
  void TearDown() override {
    std::string listed;
    for (const fpemu::TakenByte& t : fpemu::TakenCommandBytes()) listed += static_cast<char>(t.byte);
    for (char c : peer.CommandsEverTaken()) {
      if (listed.find(c) != std::string::npos) continue;
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%02X", static_cast<uint8_t>(c));
      ADD_FAILURE() << "the driver sent command " << hex << ", which fpemu --commands does not list";
    }
  }
  // The data of the one request sent, or a note that there was not one.
  std::string OnlyRequest(uint8_t* cmd = nullptr) {
    auto r = peer.Requests();
    if (r.size() != 1) return "<" + std::to_string(r.size()) + " requests>";
    if (cmd) *cmd = r[0].cmd;
    return r[0].data;
  }
  static std::string Blanks(size_t n) { return std::string(n, ' '); }

  ScriptedPrinter peer;
  CLumoFP fp;
};

}  // namespace cmdtest
