// Wire format between the stand-in device calls and a simulated driver
// process, and the records a simulated driver keeps of the requests it
// received. One request is answered by one reply on the same stream
// connection: a request header and its input bytes, then a reply header and
// the bytes it returns. All integers are little-endian 32-bit.
//
// Freestanding, so that the kernel-mode driver can share it: no library
// calls and no allocation. The sockets that carry it are in device_socket.h.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define DEVICE_WIRE_REQUEST_MAGIC 0x51524449u // "IDRQ"
#define DEVICE_WIRE_REPLY_MAGIC 0x50524449u   // "IDRP"
#define DEVICE_WIRE_HEADER_SIZE 16u
#define DEVICE_WIRE_MAX_INPUT 4096u
#define DEVICE_WIRE_MAX_OUTPUT 4096u

// What ipmidev-sim prints, on a line of its own, once it serves the device.
#define DEVICE_WIRE_READY_LINE "ipmidev-sim: serving \\\\.\\IPMIDEV"

struct DeviceWireRequest {
    uint32_t Magic; // DEVICE_WIRE_REQUEST_MAGIC
    uint32_t Code;
    uint32_t InputLength;
    uint32_t OutputLength;
};

struct DeviceWireReply {
    uint32_t Magic;  // DEVICE_WIRE_REPLY_MAGIC
    uint32_t Result; // 1 success, 0 failure
    uint32_t ErrorCode;
    uint32_t BytesReturned;
};

// The kernel driver's RequestLog value is a run of these records, each
// followed by its InputLength input bytes (which may be fewer than the
// request carried: the driver keeps a bounded number).
#define DEVICE_WIRE_LOG_RECORD_SIZE 12u

struct DeviceWireLogRecord {
    uint32_t Code;
    uint32_t OutputLength;
    uint32_t InputLength;
};

inline void PutWireU32(uint8_t* Bytes, uint32_t Value) {
    Bytes[0] = static_cast<uint8_t>(Value);
    Bytes[1] = static_cast<uint8_t>(Value >> 8);
    Bytes[2] = static_cast<uint8_t>(Value >> 16);
    Bytes[3] = static_cast<uint8_t>(Value >> 24);
}

inline uint32_t GetWireU32(const uint8_t* Bytes) {
    return static_cast<uint32_t>(Bytes[0]) | (static_cast<uint32_t>(Bytes[1]) << 8) |
           (static_cast<uint32_t>(Bytes[2]) << 16) | (static_cast<uint32_t>(Bytes[3]) << 24);
}

// Each record's fields in their order on the wire, four bytes each: the one
// statement of the order, which put and get both follow.
inline constexpr uint32_t DeviceWireRequest::*const DEVICE_WIRE_REQUEST_FIELDS[] = {
    &DeviceWireRequest::Magic, &DeviceWireRequest::Code, &DeviceWireRequest::InputLength,
    &DeviceWireRequest::OutputLength};
inline constexpr uint32_t DeviceWireReply::*const DEVICE_WIRE_REPLY_FIELDS[] = {
    &DeviceWireReply::Magic, &DeviceWireReply::Result, &DeviceWireReply::ErrorCode,
    &DeviceWireReply::BytesReturned};
inline constexpr uint32_t DeviceWireLogRecord::*const DEVICE_WIRE_LOG_RECORD_FIELDS[] = {
    &DeviceWireLogRecord::Code, &DeviceWireLogRecord::OutputLength,
    &DeviceWireLogRecord::InputLength};

template <typename Record, size_t Count>
constexpr size_t WireSize(uint32_t Record::*const (&/*Fields*/)[Count]) {
    return 4 * Count;
}

static_assert(WireSize(DEVICE_WIRE_REQUEST_FIELDS) == DEVICE_WIRE_HEADER_SIZE, "request size");
static_assert(WireSize(DEVICE_WIRE_REPLY_FIELDS) == DEVICE_WIRE_HEADER_SIZE, "reply size");
static_assert(WireSize(DEVICE_WIRE_LOG_RECORD_FIELDS) == DEVICE_WIRE_LOG_RECORD_SIZE,
              "log record size");

template <typename Record, size_t Count>
inline void PutWireFields(uint8_t* Bytes, const Record& Value,
                          uint32_t Record::*const (&Fields)[Count]) {
    for (size_t Index = 0; Index < Count; ++Index) {
        PutWireU32(Bytes + 4 * Index, Value.*Fields[Index]);
    }
}

template <typename Record, size_t Count>
inline void GetWireFields(const uint8_t* Bytes, Record* Value,
                          uint32_t Record::*const (&Fields)[Count]) {
    for (size_t Index = 0; Index < Count; ++Index) {
        Value->*Fields[Index] = GetWireU32(Bytes + 4 * Index);
    }
}

// Bytes holds DEVICE_WIRE_HEADER_SIZE bytes.
inline void PutWireRequest(uint8_t* Bytes, const DeviceWireRequest& Request) {
    PutWireFields(Bytes, Request, DEVICE_WIRE_REQUEST_FIELDS);
}

inline void GetWireRequest(const uint8_t* Bytes, DeviceWireRequest* Request) {
    GetWireFields(Bytes, Request, DEVICE_WIRE_REQUEST_FIELDS);
}

// Bytes holds DEVICE_WIRE_HEADER_SIZE bytes.
inline void PutWireReply(uint8_t* Bytes, const DeviceWireReply& Reply) {
    PutWireFields(Bytes, Reply, DEVICE_WIRE_REPLY_FIELDS);
}

inline void GetWireReply(const uint8_t* Bytes, DeviceWireReply* Reply) {
    GetWireFields(Bytes, Reply, DEVICE_WIRE_REPLY_FIELDS);
}

// Bytes holds DEVICE_WIRE_LOG_RECORD_SIZE bytes.
inline void PutWireLogRecord(uint8_t* Bytes, const DeviceWireLogRecord& Record) {
    PutWireFields(Bytes, Record, DEVICE_WIRE_LOG_RECORD_FIELDS);
}

inline void GetWireLogRecord(const uint8_t* Bytes, DeviceWireLogRecord* Record) {
    GetWireFields(Bytes, Record, DEVICE_WIRE_LOG_RECORD_FIELDS);
}

// The text line a simulated driver logs per request, without its line end:
// the code in eight hex digits, each input byte in two, then the output
// length in decimal, as in "810c4c08 01 01 01 out=20".
// DEVICE_WIRE_LOG_LINE_SIZE is the room it needs, the closing NUL included.
#define DEVICE_WIRE_LOG_LINE_SIZE(InputLength) (8u + 3u * (InputLength) + 15u + 1u)

inline char* PutWireLogHex(char* Text, uint32_t Value, int Digits) {
    for (int Index = Digits - 1; Index >= 0; --Index) {
        Text[Index] = "0123456789abcdef"[Value & 0xFu];
        Value >>= 4;
    }
    return Text + Digits;
}

// Returns the line's length.
inline size_t FormatWireLogLine(char* Text, uint32_t Code, const uint8_t* Input,
                                uint32_t InputLength, uint32_t OutputLength) {
    char* Next = PutWireLogHex(Text, Code, 8);
    for (uint32_t Index = 0; Index < InputLength; ++Index) {
        *Next++ = ' ';
        Next = PutWireLogHex(Next, Input[Index], 2);
    }
    const char Label[] = " out=";
    for (size_t Index = 0; Index + 1 < sizeof(Label); ++Index) {
        *Next++ = Label[Index];
    }
    char Digits[10];
    int Count = 0;
    do {
        Digits[Count++] = static_cast<char>('0' + OutputLength % 10u);
        OutputLength /= 10u;
    } while (OutputLength != 0);
    while (Count > 0) {
        *Next++ = Digits[--Count];
    }
    *Next = '\0';
    return static_cast<size_t>(Next - Text);
}
