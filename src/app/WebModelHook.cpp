#include "app/WebModelHook.h"

#include "devices/model/WebValuePublisher.h"
#include "remote/InterfaceTexts.h"
#include "web/http/Repository.h"
#include "web/model/I18n.h"
#include "web/model/I18nContext.h"
#include "web/model/IfWebValue.h"
#include "web/model/JsonContext.h"
#include "web/model/JsonCtrl.h"
#include "web/model/ObjectRegistry.h"

#include <memory>
#include <utility>

namespace Tolm2Fw {

namespace {

// The process-wide instances are lent to the services' slots, which must not delete them.
template <class Service, class T> std::shared_ptr<Service> Lent(T* instance) {
    return std::shared_ptr<Service>(instance, [](Service*) {});
}

} // namespace

void installWebModelHook() {
    ModuleHooks hooks = moduleHooks();
    hooks.web.createModelController = [] {
        repos::Objects::install(Lent<repos::Objects>(repos::ObjectRegistry::getConcreteInstance()));
        jsonCtrl::ZxModelController::createAndRegister();
        jsonCtrl::WebValuePublisher::install(
            Lent<jsonCtrl::WebValuePublisher>(jsonCtrl::ZxModelContext::getConcreteInstance()));
        Tolm2_RSI2Mod::InterfaceTexts::install(Lent<Tolm2_RSI2Mod::InterfaceTexts>(i18n::I18n::getConcreteInstance()));
    };
    hooks.web.setI18N = [] { i18n::I18nContext::setI18N(); };
    // Publications stop going to the context before it goes; the registry stays for the process.
    hooks.web.releaseModelContext = [] {
        jsonCtrl::WebValuePublisher::install(nullptr);
        jsonCtrl::ZxModelContext::releaseInstance();
    };
    hooks.web.releaseTexts = [] {
        Tolm2_RSI2Mod::InterfaceTexts::install(nullptr);
        i18n::I18n::releaseInstance();
    };
    hooks.webPages.registries.registerWebValue = [](std::shared_ptr<void> webValue) {
        jsonCtrl::ZxModelContext::getConcreteInstance()->registerWebValue(
            std::static_pointer_cast<jsonCtrl::IfWebValueWritable>(std::move(webValue)));
    };
    installModuleHooks(std::move(hooks));
}

} // namespace Tolm2Fw
