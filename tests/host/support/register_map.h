// Addresses of the microcontroller's register blocks and the offsets of the
// registers the tests look at, written out once for every test area.
#pragma once
#include <cstdint>

namespace tavrel::registers {

inline constexpr std::uint32_t kUsic0Ch0 = 0x48000000u;
inline constexpr std::uint32_t kUsic0Ch1 = 0x48000200u;
inline constexpr std::uint32_t kUsic0Module = 0x48000008u;
inline constexpr std::uint32_t kPort0 = 0x40040000u;
inline constexpr std::uint32_t kPort1 = 0x40040100u;
inline constexpr std::uint32_t kPort2 = 0x40040200u;
inline constexpr std::uint32_t kCcu40 = 0x48040000u;
inline constexpr std::uint32_t kCc42 = 0x48040300u;
inline constexpr std::uint32_t kPortStride = 0x100u;
inline constexpr std::uint32_t kCcu40Size = 0x500u;  // module registers and four slices
inline constexpr std::uint32_t kScu = 0x40010000u;
inline constexpr std::uint32_t kScs = 0xE000E000u;  // the core's system control space

// SCU registers.
inline constexpr std::uint32_t kPasswd = 0x40010024u;
inline constexpr std::uint32_t kClkcr = 0x40010300u;
inline constexpr std::uint32_t kPwrsvcr = 0x40010304u;
inline constexpr std::uint32_t kCgatstat0 = 0x40010308u;
inline constexpr std::uint32_t kCgatset0 = 0x4001030Cu;
inline constexpr std::uint32_t kCgatclr0 = 0x40010310u;
inline constexpr std::uint32_t kOsccsr = 0x40010314u;
namespace scu {
inline constexpr std::uint32_t CLKCR_BUSY = 1u << 30;
inline constexpr unsigned CLKCR_BUSY_CYCLES = 16;  // MCLK cycles bit 30 reads 1 after a CLKCR write
// CGATSTAT0 / CGATSET0 / CGATCLR0 bits.
inline constexpr std::uint32_t GATE_CCU40 = 1u << 2, GATE_USIC0 = 1u << 3;
}  // namespace scu

// Core registers: SysTick, the interrupt priorities, the system handler priorities.
inline constexpr std::uint32_t kSysTickCtrl = 0xE000E010u;
inline constexpr std::uint32_t kSysTickLoad = 0xE000E014u;
inline constexpr std::uint32_t kSysTickVal = 0xE000E018u;
inline constexpr std::uint32_t kSysTickCalib = 0xE000E01Cu;
inline constexpr std::uint32_t kNvicIp0 = 0xE000E400u;
inline constexpr std::uint32_t kShp0 = 0xE000ED1Cu;
inline constexpr std::uint32_t kShp1 = 0xE000ED20u;  // SysTick priority in bits 31..24
namespace scs {
inline constexpr std::uint32_t CSR_ENABLE = 1u << 0, CSR_TICKINT = 1u << 1;
}

// USIC channel register offsets.
namespace usic {
inline constexpr std::uint32_t KSCFG = 0x00C, FDR = 0x010, BRG = 0x014, INPR = 0x018, DXCR0 = 0x01C, SCTR = 0x034,
                               TCSR = 0x038, PCR = 0x03C, CCR = 0x040, PSR = 0x048, PSCR = 0x04C, RBUFSR = 0x050,
                               RBUF = 0x054, TBUF0 = 0x080, TBCTR = 0x108, RBCTR = 0x10C, TRBSR = 0x114, TRBSCR = 0x118,
                               OUTR = 0x11C, IN0 = 0x180;
}
// Port register offsets.
namespace port {
inline constexpr std::uint32_t OUT = 0x00, OMR = 0x04, IOCR0 = 0x10, IN = 0x24, PHCR0 = 0x40, PDISC = 0x60, PPS = 0x70,
                               HWSEL = 0x74;
}
// CCU4 module (first line) and slice register offsets.
namespace ccu4 {
inline constexpr std::uint32_t GCTRL = 0x00, GSTAT = 0x04, GIDLS = 0x08, GIDLC = 0x0C, GCSS = 0x10, GCST = 0x18;
inline constexpr std::uint32_t CMC = 0x04, TCST = 0x08, TCSET = 0x0C, TCCLR = 0x10, TC = 0x14, PSL = 0x18, DITS = 0x20,
                               PSC = 0x24, FPC = 0x28, FPCS = 0x2C, PR = 0x30, PRS = 0x34, CR = 0x38, CRS = 0x3C,
                               TIMER = 0x70, INTE = 0xA4, SRS = 0xA8;
}  // namespace ccu4

}  // namespace tavrel::registers
