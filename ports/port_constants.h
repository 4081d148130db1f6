#pragma once

#include <cstdint>

namespace prnctrl {

// Port type codes: the first argument of every status notification, and how callers tell which
// kind of port the active port is.
constexpr uint8_t kPortSerial = 1;    // CUartPort
constexpr uint8_t kPortParallel = 2;  // CECP
constexpr uint8_t kPortUsb = 3;       // CUSBPort

// Status word bits. No other bit is ever set.
constexpr uint16_t PS_WRITE_DONE = 0x02;     // a send left the transmit ring empty
constexpr uint16_t PS_RX_DATA = 0x04;        // the receive ring holds bytes (or is nearly full)
constexpr uint16_t PS_TX_EMPTY = 0x08;       // the writer found the transmit ring empty
constexpr uint16_t PS_READER_PAUSED = 0x10;  // the reader acknowledges its pause flag
constexpr uint16_t PS_WRITER_IDLE = 0x20;    // the writer acknowledges its pause flag
constexpr uint16_t PS_IO_ERROR = 0x40;       // a request failed at its start, or timed out

// Mode word bits.
constexpr uint32_t PM_DRAIN = 0x01;           // a paused writer first empties the transmit ring
constexpr uint32_t PM_LOCKED = 0x02;          // thread requests take the module's transfer lock
constexpr uint32_t PM_DIRECT = 0x04;          // no threads: reads and writes are device transfers
constexpr uint32_t PM_REPLY_EXPECTED = 0x08;  // the writer releases the reader when it drains

// OpenPort options: bit 0 direct mode, bit 1 PM_LOCKED. kKeepMode keeps the mode of the previous
// open; any other value without kDirect and kLocked (kThreaded) selects threaded mode without
// the lock.
enum class OpenOptions : uint16_t {
    kKeepMode = 0x00,
    kDirect = 0x01,
    kLocked = 0x02,
    kThreaded = 0x04,
};

constexpr OpenOptions operator|(OpenOptions a, OpenOptions b) {
    return static_cast<OpenOptions>(static_cast<uint16_t>(a) | static_cast<uint16_t>(b));
}

constexpr bool HasOption(OpenOptions options, OpenOptions option) {
    return (static_cast<uint16_t>(options) & static_cast<uint16_t>(option)) != 0;
}

// ClearBuffers selectors: 0 both rings, 1 the transmit ring, 2 the receive ring; any other value
// clears nothing.
enum class RingClear : uint8_t {
    kBoth = 0,
    kTransmit = 1,
    kReceive = 2,
};

// WaitRing selectors; any other value succeeds at once.
enum class RingWait : uint8_t {
    kReceiveData = 1,
    kTransmitEmpty = 2,
};

constexpr uint32_t kDefaultPortTimeoutMs = 1000;
constexpr uint32_t kDefaultReceiveSize = 1024;
constexpr uint32_t kDefaultTransmitSize = 4096;
// The reader keeps this many receive bytes free.
constexpr uint32_t kReceiveHeadroom = 64;
// The largest single write request of the writer thread.
constexpr uint32_t kMaxWriteRequest = 0x10000;
// The pace a USB or parallel printer takes bytes at, at least, also while its buffer is full
// and it holds the line off (NAK, BUSY) as it prints or flashes. A serial line's pace is its
// rate over its character frame.
constexpr uint32_t kUsbFloorBytesPerSecond = 8192;
constexpr uint32_t kParallelFloorBytesPerSecond = 8192;
// A serial port whose rate is not known: 9600 baud, 10 bits a byte.
constexpr uint32_t kSerialFloorBytesPerSecond = 960;
// A last posted status the status word never takes: the first notification always goes out.
constexpr uint16_t kNoPostedStatus = 0xFFFF;
// At most this many local print queues are examined; with more, nothing is detached.
constexpr uint32_t kMaxPrintQueues = 256;

// Thread timing. The threads wait these long at most; a flag or count change ends a wait early.
constexpr uint32_t kReaderPausedWaitMs = 100;
constexpr uint32_t kReaderNoCountWaitMs = 50;
constexpr uint32_t kReaderFullWaitMs = 100;
constexpr uint32_t kWriterPausedWaitMs = 500;
constexpr uint32_t kWriterIdleWaitMs = 300;
constexpr uint32_t kWriterIdlePasses = 3;  // an idle writer waits after every fourth pass
// How long one wait for an outstanding thread request lasts before the pass is run again.
constexpr uint32_t kRequestWaitMs = 100;
// StopThreads waits this long for each thread.
constexpr uint32_t kThreadStopWaitMs = 5000;
// SwapWriteRing gives up when the writer has not gone idle and the transmit ring has not shrunk
// for this long (a device that stopped taking bytes).
constexpr uint32_t kSwapStallMs = 5000;

}  // namespace prnctrl
