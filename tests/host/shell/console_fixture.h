// The shipped image on the whole board, driven from the host terminal:
// bytes typed in on P2.2, the shell's answers decoded from P2.1, the bridge
// chip on the SPI and the bridge inputs on their pins.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "board/bridge_chip.h"
#include "board/terminal.h"
#include "models/pads.h"
#include "support/board_fixture.h"

namespace tavrel {

inline const std::string kBanner =
    "\r\n"
    "\r\n"
    "Tavrel command line interface, Rev. 1.2, 2016-06-22\r\n"
    "To display the list of available commands please enter '?' or 'help'\r\n\r\n>";

class ConsoleTest : public BoardTest {
protected:
    void SetUp() override {
        BoardTest::SetUp();
        load("tavrel-image.elf");
        terminal_ = &board().get<Terminal>();
        chip_ = &board().get<BridgeChip>();
    }

    void TearDown() override {
        for (const Terminal::LineError& error : terminal_->errors())
            ADD_FAILURE() << "console line error (" << toString(error.kind) << "): " << error.detail;
        BoardTest::TearDown();
    }

    // Runs from reset until the banner and the first prompt are out.
    void start() { ASSERT_TRUE(terminal_->runUntilReceived(kBanner, millis(200))) << terminal_->received(); }

    // Types bytes and returns everything the shell printed until it went quiet.
    std::string type(std::string_view bytes) { return terminal_->transact(bytes); }

    // Types a line ending in carriage return and returns what the command
    // printed after the line's echo and the prompt.
    std::string command(const std::string& line) {
        const std::string echoAndPrompt = line + "\r\n>";
        const std::string output = type(line + "\r");
        EXPECT_EQ(output.substr(0, echoAndPrompt.size()), echoAndPrompt) << "line \"" << line << "\"";
        return output.size() >= echoAndPrompt.size() ? output.substr(echoAndPrompt.size()) : "";
    }

    bool level(PinName pin) const { return board_->pads().level(pin, board_->now()); }

    // Bytes the bridge chip received since entry `from` of its SPI log.
    std::vector<std::uint8_t> spiBytesFrom(std::size_t from) const {
        std::vector<std::uint8_t> bytes;
        const auto& log = chip_->spiLog();
        for (std::size_t i = from; i < log.size(); ++i) bytes.push_back(static_cast<std::uint8_t>(log[i].received));
        return bytes;
    }

    Terminal* terminal_ = nullptr;
    BridgeChip* chip_ = nullptr;
};

}  // namespace tavrel
