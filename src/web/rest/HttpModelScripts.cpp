#include "web/rest/HttpModelScripts.h"

#include "devices/config/ScriptManager.h"
#include "devices/config/ScriptRegistry.h"
#include "foundation/base/Log.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "platform/RegulationHelper.h"
#include "platform/Vorna.h"
#include "remote/ScriptKeyConfig.h"
#include "web/http/Request.h"
#include "web/rest/RestReplies.h"

#include <functional>
#include <memory>
#include <string>

namespace http {

namespace {

constexpr const char kScriptSuffix[] = ".lua";
// The measure's tolerance in kW.
constexpr double kRegulationTolerance = 10.0;

std::shared_ptr<platform::ScriptRegistry> registry() {
    return platform::ScriptRegistry::getInstance();
}

std::string rawBody(const iRequest& request) {
    return request.getBody() != nullptr ? *request.getBody() : std::string();
}

// Runs the change of the script `name` on the borrowed script list: a name the registry does not
// hold is 404 "Script <name> not found"; every other failure but a busy list becomes 500 with its
// web message.
void changeScript(const char* owner, const std::string& name,
                  const std::function<void(platform::ScriptManagerWritable&)>& change) {
    try {
        platform::ScriptManager* scripts = platform::Vorna::getConcreteInstance()->getScriptManager();
        if (scripts == nullptr)
            throw UtilsCpp::NotInitializedException("No script list");
        auto writable = scripts->preemptToChangeConfig(owner, platform::Vorna::kScriptListLendMs);
        (void)registry()->getRestScript(name); // looked up while the list is held
        change(*writable);
    } catch (const UtilsCpp::TryAgainException&) {
        throw; // the list is held by another writer: answered as a busy server
    } catch (const UtilsCpp::RestException&) {
        throw;
    } catch (const std::exception& e) {
        throw UtilsCpp::RestException(UtilsCpp::GetWebMsg(e), 500, {});
    }
}

// A key value is left empty or has the cipher's form.
void checkKeyValue(const std::string& value, const char* member) {
    if (!value.empty() && !Tolm2_RSI2Mod::ScriptKeyConfig::IsKeyValue(value))
        throw UtilsCpp::RestException(std::string("Invalid ") + member, 400, {member});
}

} // namespace

bool iHttpContextScripts::listAllScripts(iRequest& request) {
    request.setResult(registry()->listScripts());
    return true;
}

bool iHttpContextScripts::sendScriptFile(iRequest& request, std::string name) {
    return answerFile(request, registry()->getExportFile(name), name);
}

void iHttpContextScripts::doGet(iRequest& request) {
    const std::string id = request.getStringId();
    if (id == "scripts") {
        listAllScripts(request);
        return;
    }
    if (id.size() >= 4 && id.ends_with(kScriptSuffix)) {
        if (!sendScriptFile(request, id))
            answerDocumentNotFound(request);
        return;
    }
    request.setResult(registry()->getRestScript(id));
}

void iHttpContextScripts::doPost(iRequest& request) {
    const std::shared_ptr<UtilsCpp::JsonVal> body = request.getBodyJsonVal();
    if (body->m_type == UtilsCpp::JsonVal::TYPE_OBJECT) {
        const std::string name = body->getString("fileName");
        if (!name.empty())
            requirePlainFileName(name, "fileName");
    }
    platform::Vorna::getConcreteInstance()->importRestScript(body);
    answerPlainOk(request);
}

void iHttpContextScripts::doDelete(iRequest& request) {
    const std::string name = request.getStringId();
    changeScript("ScriptRow::rowEraseRequest()", name, [&](platform::ScriptManagerWritable& scripts) {
        bool zombie = false;
        scripts.deleteScript(name, &zombie);
    });
    request.setDeleteResult();
}

void iHttpContextScriptsActionsSetArgs::doPut(iRequest& request) {
    const std::string name = request.getStringId();
    const std::string args = rawBody(request);
    changeScript("ScriptRow::actionSetArgs()", name, [&](platform::ScriptManagerWritable& scripts) {
        bool zombie = false;
        scripts.setScriptArgsIfNecessary(name, args, &zombie);
    });
    request.setResult(registry()->getRestScript(name));
}

void iHttpContextScriptsActionsSetEnable::doPut(iRequest& request) {
    const std::string name = request.getStringId();
    const std::string wanted = rawBody(request);
    if (wanted != "true" && wanted != "false")
        throw UtilsCpp::RestException("must be true or false", 400, {});
    changeScript("ScriptRow::actionSetArgs()", name, [&](platform::ScriptManagerWritable& scripts) {
        const platform::ScriptRegistry::ScriptInfo info = registry()->getScriptInfo(name);
        bool zombie = false;
        scripts.setScriptStateIfNecessary(name, wanted == "true", &info.args, &zombie);
    });
    request.setResult(registry()->getRestScript(name));
}

void iHttpContextScriptsActionsSetKeys::doPut(iRequest& request) {
    U_LogNotice(request.getLogModule(), "iHttpContextScriptsActionsSetKeys::action: setKey!");
    auto keys = std::make_shared<Tolm2_RSI2Mod::ScriptKeyConfig>();
    request.updateFromBody(keys);
    checkKeyValue(keys->m_key, "key");
    checkKeyValue(keys->m_iv, "iv");
    if (keys->Store() != 0)
        throw UtilsCpp::RestException("Script key file not saved", 500, {});
    keys->m_key.clear();
    keys->m_iv.clear();
    request.setResult(std::static_pointer_cast<UtilsCpp::JsonFields>(keys));
}

std::shared_ptr<UtilsCpp::JsonVal> iHttpActionComputeSpeed::computeRegulationSpeed(iRequest& request,
                                                                                   double tolerance) {
    auto reply = std::make_shared<UtilsCpp::JsonVal>();
    reply->setRaw("{}");
    try {
        const int speed =
            platform::Vorna::getConcreteInstance()->getRegulationHelper().computeRegulationSpeed(tolerance);
        reply->setAttribNumber("computedSpeed", speed);
        reply->setAttribNull("computeError");
    } catch (const std::exception& e) {
        U_LogWarning(request.getLogModule(), "Exception in computeRegulationSpeed() : %s", e.what());
        const auto* own = dynamic_cast<const UtilsCpp::ExceptionRoot*>(&e);
        reply->setAttribString("computeError", own != nullptr ? own->GetMessage() : e.what());
    }
    return reply;
}

void iHttpActionComputeSpeed::doGet(iRequest& request) {
    U_LogNotice(request.getLogModule(), "ScanDeviceData::action: ComputeSpeed!");
    request.setResult(computeRegulationSpeed(request, kRegulationTolerance));
}

} // namespace http
