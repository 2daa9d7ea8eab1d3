// Wire format between the stand-in device calls and a simulated driver
// process, and the records a simulated driver keeps of the requests it
// received. One request is answered by one reply on the same stream
// connection; all integers are little-endian 32-bit.
//
//   request: magic, code, input length, output length, input bytes
//   reply:   magic, result (1 success, 0 failure), error code,
//            bytes returned, then that many output bytes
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

// Bytes holds DEVICE_WIRE_HEADER_SIZE bytes.
inline void PutWireRequest(uint8_t* Bytes, const DeviceWireRequest& Request) {
    PutWireU32(Bytes, Request.Magic);
    PutWireU32(Bytes + 4, Request.Code);
    PutWireU32(Bytes + 8, Request.InputLength);
    PutWireU32(Bytes + 12, Request.OutputLength);
}

inline void GetWireRequest(const uint8_t* Bytes, DeviceWireRequest* Request) {
    Request->Magic = GetWireU32(Bytes);
    Request->Code = GetWireU32(Bytes + 4);
    Request->InputLength = GetWireU32(Bytes + 8);
    Request->OutputLength = GetWireU32(Bytes + 12);
}

// Bytes holds DEVICE_WIRE_HEADER_SIZE bytes.
inline void PutWireReply(uint8_t* Bytes, const DeviceWireReply& Reply) {
    PutWireU32(Bytes, Reply.Magic);
    PutWireU32(Bytes + 4, Reply.Result);
    PutWireU32(Bytes + 8, Reply.ErrorCode);
    PutWireU32(Bytes + 12, Reply.BytesReturned);
}

inline void GetWireReply(const uint8_t* Bytes, DeviceWireReply* Reply) {
    Reply->Magic = GetWireU32(Bytes);
    Reply->Result = GetWireU32(Bytes + 4);
    Reply->ErrorCode = GetWireU32(Bytes + 8);
    Reply->BytesReturned = GetWireU32(Bytes + 12);
}

// Bytes holds DEVICE_WIRE_LOG_RECORD_SIZE bytes.
inline void PutWireLogRecord(uint8_t* Bytes, const DeviceWireLogRecord& Record) {
    PutWireU32(Bytes, Record.Code);
    PutWireU32(Bytes + 4, Record.OutputLength);
    PutWireU32(Bytes + 8, Record.InputLength);
}

inline void GetWireLogRecord(const uint8_t* Bytes, DeviceWireLogRecord* Record) {
    Record->Code = GetWireU32(Bytes);
    Record->OutputLength = GetWireU32(Bytes + 4);
    Record->InputLength = GetWireU32(Bytes + 8);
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
