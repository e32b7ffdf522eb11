// Bit fields of the USIC0 channel registers, shared by the parts of the
// serial unit's model (module, channel, UART and SPI engines).
#pragma once
#include <cstdint>

namespace tavrel::usic_bits {

// KSCFG
inline constexpr std::uint32_t kModuleEnable = 1u << 0;
inline constexpr std::uint32_t kModuleEnableWrite = 1u << 1;  // MODEN takes the written value only with this bit
// FDR
inline constexpr std::uint32_t kFdrStepMask = 0x3FFu;
inline constexpr unsigned kFdrModeShift = 14;
inline constexpr unsigned kDividerNormal = 1;
inline constexpr unsigned kDividerFractional = 2;
// BRG
inline constexpr unsigned kBrgPctqShift = 8;
inline constexpr unsigned kBrgDctqShift = 10;
inline constexpr unsigned kBrgPdivShift = 16;
inline constexpr std::uint32_t kBrgClockPassiveHigh = 1u << 30;
inline constexpr std::uint32_t kBrgClockDelayed = 1u << 31;
// SCTR
inline constexpr std::uint32_t kSctrMsbFirst = 1u << 0;
inline constexpr std::uint32_t kSctrPassiveHigh = 1u << 1;
inline constexpr unsigned kSctrTrmShift = 8;
inline constexpr unsigned kSctrFleShift = 16;
inline constexpr unsigned kSctrWleShift = 24;
inline constexpr unsigned kUnlimitedFrame = 63;  // frame length field 63: the frame ends only when no word waits
// TCSR
inline constexpr std::uint32_t kTcsrDataValid = 1u << 7;
inline constexpr std::uint32_t kTcsrSingleShot = 1u << 8;
inline constexpr unsigned kTcsrTdenShift = 10;
// PCR, UART mode
inline constexpr std::uint32_t kPcrMajoritySampling = 1u << 0;
inline constexpr std::uint32_t kPcrTwoStopBits = 1u << 1;
inline constexpr unsigned kPcrSamplePointShift = 8;
inline constexpr std::uint32_t kPcrUartBits = 0x1F03u;
// PCR, SPI mode
inline constexpr std::uint32_t kPcrSelectEnable = 1u << 0;   // master select signal generated
inline constexpr std::uint32_t kPcrDirectSelect = 1u << 1;   // SELO lines follow the select signal directly
inline constexpr std::uint32_t kPcrSelectInverted = 1u << 2;
inline constexpr std::uint32_t kPcrFrameEndMode = 1u << 3;
inline constexpr unsigned kPcrCtqsel1Shift = 4;
inline constexpr unsigned kPcrPctq1Shift = 6;
inline constexpr unsigned kPcrDctq1Shift = 8;
inline constexpr unsigned kPcrSeloShift = 16;
inline constexpr std::uint32_t kPcrInterWordDelay = 1u << 24;
// CCR
inline constexpr unsigned kModeIdle = 0;
inline constexpr unsigned kModeSpi = 1;
inline constexpr unsigned kModeUart = 2;
inline constexpr unsigned kCcrHpcenShift = 6;
inline constexpr unsigned kCcrParityShift = 8;
inline constexpr unsigned kParityEven = 2;
inline constexpr unsigned kParityOdd = 3;
// PSR
inline constexpr std::uint32_t kPsrTxIdle = 1u << 0;       // UART
inline constexpr std::uint32_t kPsrRxIdle = 1u << 1;       // UART
inline constexpr std::uint32_t kPsrSelectActive = 1u << 0; // SPI: MSLS
inline constexpr std::uint32_t kPsrSelectEvent = 1u << 2;  // SPI: MSLS changed
inline constexpr std::uint32_t kPsrFormatError0 = 1u << 5;
inline constexpr std::uint32_t kPsrFormatError1 = 1u << 6;
inline constexpr std::uint32_t kPsrReceiveFrameFinished = 1u << 7;
inline constexpr std::uint32_t kPsrTransmitFrameFinished = 1u << 8;
inline constexpr std::uint32_t kPsrBusy = 1u << 9;
inline constexpr std::uint32_t kPsrReceiverStart = 1u << 10;
inline constexpr std::uint32_t kPsrDataLost = 1u << 11;
inline constexpr std::uint32_t kPsrTransmitShift = 1u << 12;
inline constexpr std::uint32_t kPsrTransmitBuffer = 1u << 13;
inline constexpr std::uint32_t kPsrReceive = 1u << 14;
inline constexpr std::uint32_t kPsrAlternateReceive = 1u << 15;
inline constexpr std::uint32_t kPsrFlags = 0x1FFFFu;
// TRBSR
inline constexpr std::uint32_t kRxStandardEvent = 1u << 0;
inline constexpr std::uint32_t kRxErrorEvent = 1u << 1;
inline constexpr std::uint32_t kRxEmpty = 1u << 3;
inline constexpr std::uint32_t kRxFull = 1u << 4;
inline constexpr std::uint32_t kTxStandardEvent = 1u << 8;
inline constexpr std::uint32_t kTxErrorEvent = 1u << 9;
inline constexpr std::uint32_t kTxEmpty = 1u << 11;
inline constexpr std::uint32_t kTxFull = 1u << 12;
inline constexpr std::uint32_t kFifoEvents = 0x307u;
// TRBSCR
inline constexpr std::uint32_t kFlushReceive = 1u << 14;
inline constexpr std::uint32_t kFlushTransmit = 1u << 15;
// TBCTR / RBCTR
inline constexpr std::uint32_t kFifoPointerMask = 0x3Fu;
inline constexpr unsigned kFifoLimitShift = 8;
inline constexpr unsigned kFifoSizeShift = 24;
inline constexpr std::uint32_t kFifoLimitOnRise = 1u << 28;
// Received word images: OUTR carries the word length - 1 in bits 16-19 and
// the start-of-frame (SPI) or parity error (UART) indication in bit 20;
// RBUFSR carries the word length - 1 in bits 0-3, start of frame in bit 6,
// parity error in bit 9 and the valid flags of the two buffers in 13 and 14.
inline constexpr unsigned kOutrLengthShift = 16;
inline constexpr std::uint32_t kOutrIndication = 1u << 20;
inline constexpr std::uint32_t kRbufsrStartOfFrame = 1u << 6;
inline constexpr std::uint32_t kRbufsrParityError = 1u << 9;
inline constexpr std::uint32_t kRbufsrValid0 = 1u << 13;
inline constexpr std::uint32_t kRbufsrValid1 = 1u << 14;
// DXCR: bit 15 shows the level of the selected input.
inline constexpr std::uint32_t kDxcrLevel = 1u << 15;
// CCFG: SPI and UART protocols, receive and transmit FIFOs available.
inline constexpr std::uint32_t kChannelCapabilities = 0xC3u;

constexpr unsigned field(std::uint32_t value, unsigned shift, std::uint32_t mask) { return (value >> shift) & mask; }

}  // namespace tavrel::usic_bits
