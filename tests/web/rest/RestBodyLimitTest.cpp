// Bodies of the real REST endpoints against curl: a settings record's route refuses a body
// longer than a record 413 before gathering it, announced or chunked, and one holding more
// values than a record while parsing it; the stored settings stay as they were.
#include "settings/ModemConfig.h"
#include "support/FakeModemLink.h"
#include "web/rest/RestBoard.h"

#include <gtest/gtest.h>

#include <string>

namespace rest_body_limit_test {

namespace {

using tolmtest::Curl;
using tolmtest::CurlReply;

class RestBodyLimitTest : public tolmtest::RestBoard {
protected:
    CurlReply putFile(const std::string& path, const std::string& body, bool chunked) {
        const std::string file = work.path() + "/request-body";
        std::ofstream(file, std::ios::binary | std::ios::trunc) << body;
        std::vector<std::string> args{"-X", "PUT", "-b", "zxSessionKey=" + key, "--data-binary", "@" + file};
        if (chunked)
            args.insert(args.end(), {"-H", "Transfer-Encoding: chunked"});
        args.push_back(web->url(path));
        return Curl(args);
    }

    tolmtest::ScopedModemLink modem;
};

std::string WhiteList(size_t numbers) {
    std::string body = R"({"apn":"flood.fr","whiteList":[)";
    for (size_t i = 0; i < numbers; ++i)
        body += i == 0 ? "0" : ",0";
    return body + "]}";
}

TEST_F(RestBodyLimitTest, ModemSettingsRefuseAFloodOfBytesOrValuesAndKeepWhatIsStored) {
    ASSERT_EQ(call("PUT", "/model/modem", R"({"apn":"keep.fr"})").status, 200);
    const std::string flood = WhiteList(10 * 1000 * 1000); // 20 MB
    for (bool chunked : {false, true}) {
        CurlReply reply = putFile("/model/modem", flood, chunked);
        EXPECT_EQ(reply.status, 413) << (chunked ? "chunked" : "announced");
        EXPECT_EQ(reply.body, R"({"attributes":[],"errorMessage":"Request body too large"})");
    }
    // Under the record's length, but far more values than a record holds.
    const std::string values = WhiteList(20000);
    ASSERT_LT(values.size(), 64u * 1024);
    CurlReply many = putFile("/model/modem", values, false);
    EXPECT_EQ(many.status, 413);
    EXPECT_EQ(many.body, R"({"attributes":[],"errorMessage":"Erreur syntaxe : trop de valeurs"})");
    EXPECT_EQ(file().getModemConfig()->m_apn, "keep.fr");
    // A record of its own size is still taken.
    ASSERT_EQ(putFile("/model/modem", R"({"apn":"next.fr"})", true).status, 200);
    EXPECT_EQ(file().getModemConfig()->m_apn, "next.fr");
}

} // namespace

} // namespace rest_body_limit_test
