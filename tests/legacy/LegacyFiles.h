// Small hand-written files of the previous generation's configuration database, shared by the
// tests of the database.
#pragma once

#include "support/Thrown.h"

#include <functional>
#include <string>

namespace legacytest {

// The message of the exception of type E that the call throws.
template <class E> std::string Message(const std::function<void()>& call) {
    return tolmtest::Thrown<E>(call).what();
}

// The base file: a configuration marked for backup with the com node (its ethernet2 and modem
// sub-trees mounted from their own files), a list of three items and a few values; a status
// part not marked for backup.
inline const std::string kBaseFile = "<?xml version=\"1.0\"?>\n"
                                     "<VM>\n"
                                     "  <config backup=\"1\" write_ids=\"12\">\n"
                                     "    <com>\n"
                                     "      <ethernet2/>\n"
                                     "      <modem/>\n"
                                     "    </com>\n"
                                     "    <rsi2/>\n"
                                     "    <list type=\"list\" iname=\"item\" mark=\"base\">\n"
                                     "      <item>a</item><item>b</item><item>c</item>\n"
                                     "    </list>\n"
                                     "    <x/>\n"
                                     "    <name>base</name>\n"
                                     "    <twin>1</twin><twin>2</twin>\n"
                                     "  </config>\n"
                                     "  <status><uptime>1</uptime></status>\n"
                                     "</VM>\n";

// The shipped modem sub-tree: a note not marked for backup.
inline const std::string kModemFile = "<modem backup=\"1\">\n"
                                      "  <apn>m2m.example</apn>\n"
                                      "  <pin><mode>on</mode><code>1234</code></pin>\n"
                                      "  <note backup=\"0\">not saved</note>\n"
                                      "</modem>\n";

} // namespace legacytest
