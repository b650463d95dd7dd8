// Run, poll, start and status bodies come from any logged-in browser. Whatever the body, the
// model context and a native context answer a text and never wait (their sleeps are injected),
// a refused run changes no counter, a poll reply carries the counters, and a dotted path of the
// query splits into names without "." that join back to it.
#include "../FuzzQuiet.h"
#include "foundation/json/JsonVal.h"
#include "settings/RecordFields.h"
#include "web/model/JsonContext.h"
#include "web/model/ObjectRegistry.h"
#include "web/model/WebSetting.h"
#include "web/model/ZxCppWebContext.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

class Fields : public UtilsCpp::JsonFields {
public:
    Fields() {
        platform::BindField(m_fields, "name", UtilsCpp::FIELD_STRING, &m_name);
        platform::BindField(m_fields, "count", UtilsCpp::FIELD_INT64, &m_count);
    }
    std::string m_name;
    long long m_count = 0;
};

// Accepts nothing, so that a run never changes the context.
class Page : public jsonCtrl::WebObjectRw<Fields> {
public:
    Page() : jsonCtrl::WebObjectRw<Fields>("config.f") {}
    std::string set(Fields*) override { return "refused"; }
};

class Context : public ZxCpp::CppWebContext {
public:
    Context() : ZxCpp::CppWebContext("contexts.fuzz") {
        registerMethod(&m_method);
        setSleep([](unsigned) {});
    }
    ~Context() override { (void)stop(nullptr, nullptr); }
    std::string echo(ZxCpp::JsonPtr params, ZxCpp::JsonPtr result) {
        if (params)
            result->setAttribObject("echo", params);
        return {};
    }

private:
    ZxCpp::WebMethod<Context> m_method{this, &Context::echo, "echo"};
};

struct Board {
    Board() : context("fuzz.model") {
        context.setSleep([](unsigned) {});
        context.registerWebValue(std::make_shared<Page>());
        context.updated("config.f", "{}");
    }
    jsonCtrl::ZxJsonContext context;
    Context native;
};

std::shared_ptr<UtilsCpp::JsonVal> Parse(const std::string& text) {
    auto value = std::make_shared<UtilsCpp::JsonVal>();
    try {
        value->parse(text);
    } catch (const UtilsCpp::JsonParseException&) {
        return nullptr;
    }
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tolmfuzz::Quieten(true);
    static Board* board = new Board();
    const std::string text(reinterpret_cast<const char*>(data), size);

    std::string joined;
    bool first = true;
    for (const auto& name : repos::ZxNode::split(text, '.')) {
        if (name.find('.') != std::string::npos)
            abort();
        joined += first ? name : "." + name;
        first = false;
    }
    const bool trailingDot = !text.empty() && text.back() == '.';
    if (joined != (trailingDot ? text.substr(0, text.size() - 1) : text))
        abort();

    auto body = Parse(text);
    if (!body)
        return 0;
    const long long cpt = board->context.changeCounter();
    auto out = std::make_shared<UtilsCpp::JsonVal>();
    (void)board->context.run(body, out);
    if (board->context.changeCounter() != cpt)
        abort();
    auto reply = std::make_shared<UtilsCpp::JsonVal>();
    if (board->context.status(body, reply).empty() && !reply->getValue("cpt"))
        abort();
    (void)board->native.run(body, std::make_shared<UtilsCpp::JsonVal>());
    (void)board->native.start(body, std::make_shared<UtilsCpp::JsonVal>());
    (void)board->native.status(body, std::make_shared<UtilsCpp::JsonVal>());
    (void)board->native.stop(body, std::make_shared<UtilsCpp::JsonVal>());
    // A run that ended by itself leaves its thread to the next start; the board lives to the
    // end of the process, so each input joins it here and none is left behind at exit.
    board->native.Join();
    return 0;
}
