// The JSON controllers: registry objects with the web-controller capability (id 4) that tell a
// client ("/get", "/create", the script library) the registry path of the web context to use.
// The one of the system, the model controller, lives at "model" and always names the model
// context, which lives there too.
//
// Threads: both operations read only the name, fixed before registration: any thread, no lock.
#pragma once

#include "web/http/Repository.h"
#include "web/model/ObjectRegistry.h"

#include <string>

namespace jsonCtrl {

class ZxJsonController : public repos::ZxCapWebCtrl, public repos::ZxObject {
public:
    explicit ZxJsonController(std::string name);

    // Both put the controller's name, as a JSON string, into the result and return "".
    std::string getWebContext(repos::JsonPtr params, repos::JsonPtr result) override;
    std::string createWebContext(repos::JsonPtr params, repos::JsonPtr result) override;
    // Capability 1, then 4 on the same node.
    void setNode(repos::ZxNode* node) override;
};

class ZxModelController : public ZxJsonController {
public:
    // Named "model"; creates the model context when it does not exist yet.
    ZxModelController();

    // Creates the registry if needed, then one controller, owned by nobody and never destroyed,
    // registered at "model" (capability 1 then names it; 5 and 6 still name the model context).
    static void createAndRegister();
};

} // namespace jsonCtrl
