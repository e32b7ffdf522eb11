// The SPI lines in the waveform dump as a logic analyser decodes them:
// sigrok's SPI decoder on a VCD of the "dia" command reads the firmware's
// commands and the bridge chip's answers only in the mode the channel is
// set to (clock low when idle, data shifted on the rising edge and
// sampled on the falling one: CPOL 0, CPHA 1).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "sim_process.h"

namespace tavrel {
namespace {

const std::string kImage = TAVREL_FIRMWARE_DIR "/tavrel-image.elf";

class SpiWaveform : public test::SimProcessTest {
protected:
    // The words sigrok decodes on one data line ("mosi" or "miso") with
    // the given clock polarity and phase, one "XX " each.
    std::string decoded(const std::string& line, int cpol, int cpha) {
        // compress: long idle stretches shortened, so the 1 ns dump decodes at once.
        const std::string command =
            "sigrok-cli -i " + path("spi.vcd") + " -I vcd:compress=1000" +
            " -P spi:clk=spi_sclk:mosi=spi_mosi:miso=spi_miso:cs=spi_select0:cpol=" + std::to_string(cpol) +
            ":cpha=" + std::to_string(cpha) + " -A spi=" + line + "-data 2>&1";
        std::string words;
        if (FILE* pipe = popen(command.c_str(), "r")) {
            char text[64];
            unsigned word = 0;
            while (std::fgets(text, sizeof text, pipe))
                if (std::sscanf(text, "spi-1: %x", &word) == 1) words += std::string(text).substr(7, 2) + " ";
            pclose(pipe);
        }
        return words;
    }
};

TEST_F(SpiWaveform, OnlyTheConfiguredModeDecodesTheCommandsAndTheChipsAnswer) {
    ASSERT_EQ(
        run({"--batch", "--vcd", path("spi.vcd"), "--vcd-signals", "spi_sclk,spi_mosi,spi_miso,spi_select0", kImage},
            "dia\r")
            .status,
        0)
        << slurp(path("stderr"));
    ASSERT_NE(slurp(path("stdout")).find("0xDF (no failure)"), std::string::npos);

    EXPECT_EQ(decoded("mosi", 0, 1), "00 00 ");
    EXPECT_EQ(decoded("miso", 0, 1), "DF DF ");
    // Sampled on the rising edge, where the data has not changed yet: each
    // bit is read one bit late. (CPOL 1, CPHA 0 samples on the falling edge
    // too; sigrok's decoder tells modes only by that edge, so it decodes
    // alike.)
    for (const auto& [cpol, cpha] : {std::pair{0, 0}, std::pair{1, 1}}) {
        SCOPED_TRACE("cpol " + std::to_string(cpol) + ", cpha " + std::to_string(cpha));
        EXPECT_EQ(decoded("mosi", cpol, cpha), "80 80 ");
        EXPECT_EQ(decoded("miso", cpol, cpha), "EF EF ");
    }
}

}  // namespace
}  // namespace tavrel
