#include "web/model/JsonCtrl.h"

#include "foundation/json/JsonVal.h"
#include "web/model/JsonContext.h"

#include <memory>
#include <utility>

namespace jsonCtrl {

ZxJsonController::ZxJsonController(std::string name) : repos::ZxObject(std::move(name)) {}

std::string ZxJsonController::getWebContext(repos::JsonPtr, repos::JsonPtr result) {
    if (result)
        result->setString(getName());
    return {};
}

std::string ZxJsonController::createWebContext(repos::JsonPtr params, repos::JsonPtr result) {
    return getWebContext(std::move(params), std::move(result));
}

void ZxJsonController::setNode(repos::ZxNode* node) {
    repos::ZxObject::setNode(node);
    if (node != nullptr)
        node->registerCapability(repos::ZxCapWebCtrl::ID, static_cast<repos::ZxCapability*>(this), false);
}

ZxModelController::ZxModelController() : ZxJsonController("model") {
    (void)ZxModelContext::getConcreteInstance();
}

void ZxModelController::createAndRegister() {
    repos::ObjectRegistry* registry = repos::ObjectRegistry::getConcreteInstance();
    auto controller = std::make_unique<ZxModelController>();
    registry->registerSharedObject(controller.get());
    (void)controller.release(); // lives until the process ends, reached through the registry
}

} // namespace jsonCtrl
