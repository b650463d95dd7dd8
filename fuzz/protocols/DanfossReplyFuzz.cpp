// A Danfoss reception as the bus brings it: unstuffing never grows it, a reply found in it has a
// good check sequence and a length byte that agrees with it, and a built frame comes back whole.
#include "protocols/inverter/drivers/Danfoss.h"

#include "../FuzzQuiet.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tolmfuzz::Quieten(true);
    if (size > DANFOSS_BUFFER_SIZE)
        return 0;
    std::vector<uint8_t> bytes(data, data + size);
    uint32_t length = 0;
    DANFOSS_CheckACCM(bytes.data(), static_cast<uint32_t>(bytes.size()), &length);
    if (length > size)
        abort();
    const DanfossReplyTest tests[] = {{DanfossReplyTest::Ping},
                                      {DanfossReplyTest::NodeInfo},
                                      {DanfossReplyTest::HardwareType},
                                      {DanfossReplyTest::Parameter, 0x01, 0x022806}};
    for (const DanfossReplyTest& test : tests) {
        const std::vector<uint8_t> reply = DANFOSS_FindReply(bytes.data(), length, test);
        if (reply.empty())
            continue;
        if (!DANFOSS_VerifyFCSRaw(reply.data(), static_cast<uint32_t>(reply.size())) || reply[7] + 12u != reply.size())
            abort();
    }
    if (size > 250)
        return 0;
    const std::vector<uint8_t> frame =
        DANFOSS_BuildFrame(0x1105, static_cast<uint8_t>(size), 0x81, std::vector<uint8_t>(data, data + size));
    std::vector<uint8_t> wire = DANFOSS_Stuff(frame);
    if (!DANFOSS_CheckACCM(wire.data(), static_cast<uint32_t>(wire.size()), &length) ||
        std::vector<uint8_t>(wire.begin(), wire.begin() + length) != frame)
        abort();
    return 0;
}
