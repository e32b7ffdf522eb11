// The two serial channels' register images as the firmware leaves them, in
// one table for the tests that check them (the initialisation sequence) and
// the tests that set a channel up that way (the models on their own).
#pragma once
#include <cstdint>

#include "support/register_map.h"

namespace tavrel::registers {

struct ChannelRegister {
    const char* name;
    std::uint32_t offset;  // in the channel's block
    std::uint32_t value;
    std::uint32_t mask;  // the bits that belong to the image
};

inline constexpr std::uint32_t kAllBits = 0xFFFFFFFFu;
inline constexpr std::uint32_t kTcsrSettings = 0x0000FFFFu;  // bits 16 and up show the buffer's state
inline constexpr std::uint32_t kDxcrSettings = 0x00007FFFu;  // bit 15 shows the input's level

// In the order a set-up writes them: the operating mode last.
// Console: 115200 bit/s from 32 MHz, 8N1, 16 samples a bit, sample point 9
// by majority; DX0 from source G; FIFOs at 24 (transmit, limit 1) and 16
// (receive, limit 7, event on rising above it); UART mode.
inline constexpr ChannelRegister kConsoleImage[] = {
    {"Fdr", usic::FDR, 0x000080B1, kAllBits},        {"Brg", usic::BRG, 0x00023C00, kAllBits},
    {"Pcr", usic::PCR, 0x00000901, kAllBits},        {"Sctr", usic::SCTR, 0x07070102, kAllBits},
    {"Tcsr", usic::TCSR, 0x00000500, kTcsrSettings}, {"Dx0", usic::DXCR0, 0x00000006, kDxcrSettings},
    {"Inpr", usic::INPR, 0x00000000, kAllBits},      {"Tbctr", usic::TBCTR, 0x03000118, kAllBits},
    {"Rbctr", usic::RBCTR, 0x13000710, kAllBits},    {"Ccr", usic::CCR, 0x00000002, kAllBits},
};
// SPI: master at 100000 bit/s, 8-bit words MSB first, frame length 64,
// select line 0 inverted, 2-bit select delay, 1-bit inter-word delay, DX0
// from source C; FIFOs at 8 (transmit) and 0 (receive); SPI mode.
inline constexpr ChannelRegister kSpiImage[] = {
    {"Fdr", usic::FDR, 0x000083E0, kAllBits},        {"Brg", usic::BRG, 0x009A0500, kAllBits},
    {"Pcr", usic::PCR, 0x01010027, kAllBits},        {"Sctr", usic::SCTR, 0x073F0103, kAllBits},
    {"Tcsr", usic::TCSR, 0x00000510, kTcsrSettings}, {"Dx0", usic::DXCR0, 0x00000012, kDxcrSettings},
    {"Inpr", usic::INPR, 0x00000000, kAllBits},      {"Tbctr", usic::TBCTR, 0x03000108, kAllBits},
    {"Rbctr", usic::RBCTR, 0x13000700, kAllBits},    {"Ccr", usic::CCR, 0x00000001, kAllBits},
};

}  // namespace tavrel::registers
