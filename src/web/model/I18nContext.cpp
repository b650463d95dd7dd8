#include "web/model/I18nContext.h"

#include "foundation/json/JsonVal.h"
#include "web/model/I18n.h"
#include "web/model/JsonContext.h"

#include <memory>

namespace i18n {

std::string I18nContext::i18nJson() {
    const I18n& texts = *I18n::getConcreteInstance();
    auto english = std::make_shared<UtilsCpp::JsonVal>();
    auto french = std::make_shared<UtilsCpp::JsonVal>();
    for (const auto& [id, key] : texts.keys()) {
        english->setAttribString(key, texts.english().at(id));
        french->setAttribString(key, texts.french().at(id));
    }
    UtilsCpp::JsonVal root;
    root.setAttribObject("en", english);
    root.setAttribObject("fr", french);
    return root.toJson(0);
}

void I18nContext::setI18N() {
    jsonCtrl::ZxModelContext::getConcreteInstance()->updated(PATH, i18nJson());
}

} // namespace i18n
