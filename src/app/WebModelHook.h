// The web model's steps of the application context: the model controller and context with the
// object registry that the legacy endpoints search, the model context as publisher of the device
// model's tables and of the request logs, the text table as the remote link's interface texts,
// their web value "config.i18n", the registration of the page objects' web values, and the
// releases at the end.
//
// A page folder hands its web value (WebPageObject::webValue) as a
// std::shared_ptr<jsonCtrl::IfWebValueWritable> held as std::shared_ptr<void>.
//
// Threads: installWebModelHook runs on the frame's thread before the context is built; the hook's
// functions run where the context calls them.
#pragma once

#include "app/ModuleHooks.h"

namespace Tolm2Fw {

// Puts the web model's steps among the installed hooks; the web server's steps are kept.
void installWebModelHook();

} // namespace Tolm2Fw
