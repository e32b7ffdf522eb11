// The fields of the USIC0 channel registers, each stated once, shared by
// the parts of the serial unit's model (module, channel, UART and SPI
// engines). One namespace per register (or group of registers alike).
#pragma once
#include <cstdint>

#include "core/register_field.h"

namespace tavrel::usic_fields {

namespace ccfg {  // what the channel offers
inline constexpr Field kSpi{0, 1};
inline constexpr Field kUart{1, 1};
inline constexpr Field kReceiveFifo{6, 1};
inline constexpr Field kTransmitFifo{7, 1};
inline constexpr std::uint32_t kCapabilities = maskOf(kSpi, kUart, kReceiveFifo, kTransmitFifo);
}  // namespace ccfg

namespace kscfg {
inline constexpr Field kModuleEnable{0, 1};
inline constexpr Field kModuleEnableWrite{1, 1};  // MODEN takes the written value only with this bit
}  // namespace kscfg

namespace fdr {
inline constexpr Field kStep{0, 10};
inline constexpr Field kMode{14, 2};
inline constexpr unsigned kNormal = 1;
inline constexpr unsigned kFractional = 2;
}  // namespace fdr

namespace brg {
inline constexpr Field kPctq{8, 2};
inline constexpr Field kDctq{10, 5};
inline constexpr Field kPdiv{16, 10};
inline constexpr Field kClockPassiveHigh{30, 1};
inline constexpr Field kClockDelayed{31, 1};
}  // namespace brg

namespace inpr {  // five interrupt node pointers
inline constexpr FieldArray kNodePointers{0, 3, 4, 5};
}  // namespace inpr

namespace dxcr {
inline constexpr Field kSourceSelect{0, 3};
inline constexpr Field kInputSwitch{4, 1};
inline constexpr Field kSynchronise{6, 1};
inline constexpr Field kLevel{15, 1};  // status: the level of the selected input
}  // namespace dxcr

namespace sctr {
inline constexpr Field kMsbFirst{0, 1};
inline constexpr Field kPassiveHigh{1, 1};
inline constexpr Field kShiftControl{8, 2};
inline constexpr Field kFrameLength{16, 6};
inline constexpr Field kWordLength{24, 4};
inline constexpr unsigned kUnlimitedFrame = 63;  // the frame ends only when no word waits
}  // namespace sctr

namespace tcsr {
inline constexpr Field kPortControl{4, 1};  // data line direction: acts only with dual or quad lines
inline constexpr Field kDataValid{7, 1};    // status: a word waits in TBUF
inline constexpr Field kSingleShot{8, 1};
inline constexpr Field kTransferEnable{10, 2};
}  // namespace tcsr

namespace pcr {
// UART mode
inline constexpr Field kMajoritySampling{0, 1};
inline constexpr Field kTwoStopBits{1, 1};
inline constexpr Field kSamplePoint{8, 5};
inline constexpr FieldSet kUartFields{kMajoritySampling, kTwoStopBits, kSamplePoint};
// SPI mode
inline constexpr Field kSelectEnable{0, 1};  // master select signal generated
inline constexpr Field kDirectSelect{1, 1};  // SELO lines follow the select signal directly
inline constexpr Field kSelectInverted{2, 1};
inline constexpr Field kFrameEndMode{3, 1};
inline constexpr Field kCtqsel1{4, 2};
inline constexpr Field kPctq1{6, 2};
inline constexpr Field kDctq1{8, 5};
inline constexpr FieldArray kSelectLines{16, 1, 1, 8};
inline constexpr Field kInterWordDelay{24, 1};
inline constexpr FieldSet kSpiFields{kSelectEnable, kDirectSelect, kSelectInverted, kFrameEndMode,  kCtqsel1,
                                     kPctq1,        kDctq1,        kSelectLines,    kInterWordDelay};
}  // namespace pcr

namespace ccr {
inline constexpr Field kMode{0, 4};
inline constexpr Field kHpcen{6, 2};
inline constexpr Field kParity{8, 2};
inline constexpr unsigned kIdle = 0;
inline constexpr unsigned kSpi = 1;
inline constexpr unsigned kUart = 2;
inline constexpr unsigned kParityEven = 2;
inline constexpr unsigned kParityOdd = 3;
}  // namespace ccr

namespace psr {                              // also the bits PSCR clears
inline constexpr Field kTxIdle{0, 1};        // UART
inline constexpr Field kRxIdle{1, 1};        // UART
inline constexpr Field kSelectActive{0, 1};  // SPI: MSLS
inline constexpr Field kSelectEvent{2, 1};   // SPI: MSLS changed
inline constexpr Field kFormatError0{5, 1};
inline constexpr Field kFormatError1{6, 1};
inline constexpr Field kReceiveFrameFinished{7, 1};
inline constexpr Field kTransmitFrameFinished{8, 1};
inline constexpr Field kBusy{9, 1};
inline constexpr Field kReceiverStart{10, 1};
inline constexpr Field kDataLost{11, 1};
inline constexpr Field kTransmitShift{12, 1};
inline constexpr Field kTransmitBuffer{13, 1};
inline constexpr Field kReceive{14, 1};
inline constexpr Field kAlternateReceive{15, 1};
inline constexpr Field kFlags{0, 17};  // every flag, the baud rate generator's (16) included
inline constexpr Field kNoFlags{17, 15};
}  // namespace psr

namespace trbsr {  // FIFO status; the events are also the bits TRBSCR clears
inline constexpr Field kRxStandardEvent{0, 1};
inline constexpr Field kRxErrorEvent{1, 1};
inline constexpr Field kRxAlternateEvent{2, 1};
inline constexpr Field kRxEmpty{3, 1};
inline constexpr Field kRxFull{4, 1};
inline constexpr Field kTxStandardEvent{8, 1};
inline constexpr Field kTxErrorEvent{9, 1};
inline constexpr Field kTxEmpty{11, 1};
inline constexpr Field kTxFull{12, 1};
inline constexpr Field kRxLevel{16, 7};
inline constexpr Field kTxLevel{24, 7};
inline constexpr FieldSet kEvents{kRxStandardEvent, kRxErrorEvent, kRxAlternateEvent, kTxStandardEvent, kTxErrorEvent};
}  // namespace trbsr

namespace trbscr {
inline constexpr Field kFlushReceive{14, 1};
inline constexpr Field kFlushTransmit{15, 1};
}  // namespace trbscr

namespace fifoctr {  // TBCTR, RBCTR
inline constexpr Field kPointer{0, 6};
inline constexpr Field kLimit{8, 6};
inline constexpr Field kSize{24, 3};
inline constexpr Field kLimitOnRise{28, 1};
inline constexpr unsigned kReservedSize = 7;
}  // namespace fifoctr

namespace trbptr {
inline constexpr Field kTxIn{0, 6};
inline constexpr Field kTxOut{8, 6};
inline constexpr Field kRxIn{16, 6};
inline constexpr Field kRxOut{24, 6};
}  // namespace trbptr

// TBUF, IN and the received words: the data.
inline constexpr Field kData{0, 16};

namespace outr {                            // a received word as the receive FIFO gives it
inline constexpr Field kLength{16, 4};      // word length - 1
inline constexpr Field kIndication{20, 1};  // start of frame (SPI) or parity error (UART)
}  // namespace outr

namespace rbufsr {                     // the oldest receive buffer's status; RBUF01SR holds both buffers' in its halves
inline constexpr Field kLength{0, 4};  // word length - 1
inline constexpr Field kStartOfFrame{6, 1};
inline constexpr Field kParityError{9, 1};
inline constexpr Field kValid0{13, 1};
inline constexpr Field kValid1{14, 1};
inline constexpr FieldArray kHalves{0, 16, 16, 2};
}  // namespace rbufsr

}  // namespace tavrel::usic_fields
