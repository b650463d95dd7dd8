/*
 * Checks the dashboard, SD card and category endpoints of the web server, mostly on a freshly set
 * up board. Bodies are compared as text, so member order counts, and a last group of requests
 * shows that another method than GET is refused on these paths.
 */
#include "web/rest/HttpViews.h"

#include "devices/links/DeviceCommunicationErrors.h"
#include "settings/SDCardConnection.h"
#include "web/rest/RestBoard.h"

#include <gtest/gtest.h>

#include <string>

namespace http_views_test {

namespace {

using tolmtest::CurlReply;

class HttpViewsTest : public tolmtest::RestBoard {};

TEST_F(HttpViewsTest, CategoriesKeepTheirFixedPlaces) {
    CurlReply reply = get("/model/categories");
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, R"(["Inverter","Meter","Io"])") << "the catalogue's Meter is not repeated";
    // Three of the names differ from the fixed categories only in case, and must not appear beside
    // them.
    for (const char* name : {"Pumps", "METER", "zumlexvorna", "io", "INVERTER"})
        manager().getOrCreateCategory(name);
    const std::string list = get("/model/categories").body;
    EXPECT_EQ(list.find("METER"), std::string::npos) << list;
    EXPECT_EQ(list.find("umlex"), std::string::npos) << list;
    EXPECT_EQ(list.find(R"("io")"), std::string::npos) << list;
    EXPECT_NE(list.find(R"("Pumps")"), std::string::npos) << list;
    // The expected opening is exactly 19 characters, and the closing text below is 5. Together
    // they pin Inverter and Meter to the front and Io to the end, wherever the added "Pumps" lands
    // between them.
    EXPECT_EQ(list.substr(0, 19), R"(["Inverter","Meter")") << list;
    EXPECT_EQ(list.substr(list.size() - 5), R"("Io"])") << list;
}

TEST_F(HttpViewsTest, SitePowerIsNotAvailable) {
    CurlReply reply = get("/views/dashboard/sitePower");
    ASSERT_EQ(reply.status, 200);
    // The value -1 marks a figure as not available, which keeps it distinct from a real 0.
    EXPECT_EQ(reply.body, R"({"dailyCO2Kg":-1,"dailyPowerGenerationKWh":-1,"instantPowerGenerationKW":-1,)"
                          R"("totalCO2Kg":-1,"totalPowerGenerationKWh":-1})");
}

TEST_F(HttpViewsTest, ClearedErrorsStayEmpty) {
    CurlReply cleared = get("/actions/dashboard/clearErrors");
    EXPECT_EQ(cleared.status, 200);
    EXPECT_EQ(cleared.body, "[]");
    // Asked again on the reading endpoint, so the empty list is not merely the answer of the
    // clearing call.
    EXPECT_EQ(get("/views/dashboard/errors").body, "[]");
    EXPECT_EQ(get("/views/dashboard/devicesStatus").status, 200);
    EXPECT_EQ(get("/views/dashboard/alarms").status, 200);
}

TEST_F(HttpViewsTest, OnlyGetIsAnswered) {
    for (const char* path :
         {"/views/dashboard/errors", "/actions/dashboard/clearErrors", "/views/dashboard/alarms",
          "/views/dashboard/devicesStatus", "/views/dashboard/sitePower", "/views/sdcard", "/model/categories"}) {
        // The clearing path is a GET as well, although it changes state, so a POST to it is
        // refused like the others.
        CurlReply reply = call("POST", path, "{}");
        EXPECT_EQ(reply.status, 400) << path;
        EXPECT_EQ(reply.body, "Not implemented") << path;
    }
}

TEST_F(HttpViewsTest, SdCardBeforeAnyActivityIsUnknown) {
    CurlReply reply = get("/views/sdcard");
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, R"({"sdCardFreeSpace":0,"sdCardFreeSpacePercent":0,"sdCardStatus":"Unknown",)"
                          R"("sdCardTotalSpace":0})");
}

} // namespace

} // namespace http_views_test
