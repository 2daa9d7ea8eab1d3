// The wire format byte for byte. The stand-in, the simulators and the suites
// all encode and decode through the one header, so a field put in the wrong
// place there would go unseen by them; these bytes are written out by hand.
#include "device_wire.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

std::vector<uint32_t> Fields(const DeviceWireRequest& Request) {
    return {Request.Magic, Request.Code, Request.InputLength, Request.OutputLength};
}

std::vector<uint32_t> Fields(const DeviceWireReply& Reply) {
    return {Reply.Magic, Reply.Result, Reply.ErrorCode, Reply.BytesReturned};
}

std::vector<uint32_t> Fields(const DeviceWireLogRecord& Record) {
    return {Record.Code, Record.OutputLength, Record.InputLength};
}

// Every field differs from the others, and every value has its bytes in a
// telling order, so that a swapped field or a swapped byte shows.
template <typename Header>
void ExpectLayout(const Header& Value, const std::vector<uint8_t>& Bytes, size_t Size,
                  void (*Put)(uint8_t*, const Header&), void (*Get)(const uint8_t*, Header*)) {
    ASSERT_EQ(Bytes.size(), Size);
    std::vector<uint8_t> Written(Size + 1, 0xEE);
    Put(Written.data(), Value);
    EXPECT_EQ(std::vector<uint8_t>(Written.begin(), Written.end() - 1), Bytes);
    EXPECT_EQ(Written.back(), 0xEE) << "wrote past the header";
    Header Got = {};
    Get(Bytes.data(), &Got);
    EXPECT_EQ(Fields(Got), Fields(Value));
}

TEST(DeviceWire, RequestHeader) {
    ExpectLayout<DeviceWireRequest>(
        {DEVICE_WIRE_REQUEST_MAGIC, 0x810C4C08u, 0x00000003u, 0x00001014u},
        {'I', 'D', 'R', 'Q', 0x08, 0x4C, 0x0C, 0x81, 0x03, 0x00, 0x00, 0x00, 0x14, 0x10, 0x00,
         0x00},
        DEVICE_WIRE_HEADER_SIZE, PutWireRequest, GetWireRequest);
}

TEST(DeviceWire, ReplyHeader) {
    ExpectLayout<DeviceWireReply>({DEVICE_WIRE_REPLY_MAGIC, 0x00000001u, 0xA0001117u, 0x00000014u},
                                  {'I', 'D', 'R', 'P', 0x01, 0x00, 0x00, 0x00, 0x17, 0x11, 0x00,
                                   0xA0, 0x14, 0x00, 0x00, 0x00},
                                  DEVICE_WIRE_HEADER_SIZE, PutWireReply, GetWireReply);
}

TEST(DeviceWire, LogRecord) {
    ExpectLayout<DeviceWireLogRecord>(
        {0x810C4C0Cu, 0x00000014u, 0x00000004u},
        {0x0C, 0x4C, 0x0C, 0x81, 0x14, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00},
        DEVICE_WIRE_LOG_RECORD_SIZE, PutWireLogRecord, GetWireLogRecord);
}

// The longest line for its input: every number at its widest. It must fit
// the room DEVICE_WIRE_LOG_LINE_SIZE gives, exactly.
TEST(DeviceWire, LogLineAtItsLongest) {
    const uint8_t Input[] = {0x00, 0xAB, 0xFF};
    const size_t Size = DEVICE_WIRE_LOG_LINE_SIZE(sizeof(Input));
    std::string Line(Size + 1, '#');
    const size_t Length =
        FormatWireLogLine(Line.data(), 0xFFFFFFFFu, Input, sizeof(Input), 0xFFFFFFFFu);
    EXPECT_EQ(Line, std::string("ffffffff 00 ab ff out=4294967295") + '\0' + '#');
    EXPECT_EQ(Length + 1, Size);
}

} // namespace
