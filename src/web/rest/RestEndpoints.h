// The installation of this folder's endpoint classes as the makers of their rows of the web
// server's route table. Start-up thread, before the REST routes are registered.
#pragma once

namespace http {

void installRestEndpoints();

} // namespace http
