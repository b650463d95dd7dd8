#include "app/WebModelHook.h"

#include "devices/model/WebValuePublisher.h"
#include "foundation/json/JsonVal.h"
#include "remote/InterfaceTexts.h"
#include "web/http/Repository.h"
#include "web/model/IfWebValue.h"
#include "web/model/JsonContext.h"
#include "web/model/JsonCtrl.h"
#include "web/model/ObjectRegistry.h"
#include "web/model/WebSetting.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace web_model_hook_test {

namespace {

class Page : public jsonCtrl::WebSettingWritable<UtilsCpp::JsonFields> {
public:
    Page() : jsonCtrl::WebSettingWritable<UtilsCpp::JsonFields>(std::make_shared<jsonCtrl::WebSettingOwner>(nullptr)) {}
    std::string getPath() override { return "config.hooked"; }
};

// The paths of the model context's full data set, with their texts.
std::string DataOf(const std::string& path) {
    auto out = std::make_shared<UtilsCpp::JsonVal>();
    (void)jsonCtrl::ZxModelContext::getConcreteInstance()->sendDataSet(out);
    auto status = out->getValue("status");
    if (!status)
        return {};
    for (const auto& element : status->m_items) {
        if (element->getString("path") == path)
            return element->getString("data");
    }
    return {};
}

TEST(WebModelHook, TheStepsInstallTheModelItsPublisherTheTextsAndRegisterPages) {
    Tolm2Fw::ModuleHooks others;
    bool server = false;
    others.web.httpInit = [&](int, bool, bool) { server = true; };
    Tolm2Fw::ModuleHooks previous = Tolm2Fw::installModuleHooks(others);
    Tolm2Fw::installWebModelHook();
    Tolm2Fw::ModuleHooks hooks = Tolm2Fw::moduleHooks();
    ASSERT_TRUE(hooks.web.httpInit) << "the web server's steps are kept";
    ASSERT_TRUE(hooks.web.createModelController && hooks.web.setI18N && hooks.web.releaseModelContext &&
                hooks.web.releaseTexts && hooks.webPages.registries.registerWebValue);

    hooks.web.createModelController();
    // The controller registers after the context it makes: it names the node, the context serves.
    auto* registry = repos::ObjectRegistry::getConcreteInstance();
    EXPECT_TRUE(dynamic_cast<jsonCtrl::ZxModelController*>(registry->getCapability(1, "model")));
    EXPECT_TRUE(dynamic_cast<jsonCtrl::ZxModelContext*>(registry->getCapability(5, "model")));
    EXPECT_TRUE(dynamic_cast<jsonCtrl::ZxModelContext*>(registry->getCapability(6, "model")));
    auto controller = repos::Objects::getInstance()->getCapability("model", repos::ZxCapWebCtrl::ID);
    ASSERT_TRUE(controller);
    auto result = std::make_shared<UtilsCpp::JsonVal>();
    EXPECT_EQ(dynamic_cast<repos::ZxCapWebCtrl&>(*controller).getWebContext(nullptr, result), "");
    EXPECT_EQ(result->toJson(0), "\"model\"");
    EXPECT_TRUE(dynamic_cast<repos::ZxCapWebServiceContext*>(
        repos::Objects::getInstance()->getCapability("model", repos::ZxCapWebServiceContext::ID).get()));
    EXPECT_EQ(Tolm2_RSI2Mod::InterfaceTexts::getInstance()->getLabelText(static_cast<i18n::langTags>(144)),
              "#NTP/PIN code required");

    // The device model's tables publish into the model context.
    jsonCtrl::WebValuePublisher::getInstance()->updated("status.defFiles._0", R"({"name":"a"})");
    EXPECT_EQ(DataOf("status.defFiles._0"), R"({"name":"a"})");
    hooks.web.setI18N();
    EXPECT_NE(DataOf("config.i18n").find(R"("NTP":"PIN code required")"), std::string::npos);

    auto page = std::make_shared<Page>();
    hooks.webPages.registries.registerWebValue(std::static_pointer_cast<jsonCtrl::IfWebValueWritable>(page));
    auto request = std::make_shared<UtilsCpp::JsonVal>();
    request->parse(R"({"path":"config.hooked","data":{}})");
    EXPECT_EQ(jsonCtrl::ZxModelContext::getConcreteInstance()->run(request, std::make_shared<UtilsCpp::JsonVal>()),
              "error:not implemented")
        << "the page is reached";

    hooks.web.releaseTexts();
    EXPECT_EQ(Tolm2_RSI2Mod::InterfaceTexts::getInstance()->getLabelText(static_cast<i18n::langTags>(144)),
              "#NTP/PIN code required")
        << "the stand-in reads the same table";
    hooks.web.releaseModelContext();
    jsonCtrl::WebValuePublisher::getInstance()->updated("status.defFiles._0", "{}"); // goes nowhere
    EXPECT_EQ(DataOf("status.defFiles._0"), "") << "a new model context starts empty";
    repos::Objects::install(nullptr);
    Tolm2Fw::installModuleHooks(previous);
    EXPECT_FALSE(server);
}

} // namespace

} // namespace web_model_hook_test
