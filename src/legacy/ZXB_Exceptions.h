// The exceptions of the previous generation's configuration database. Each carries only its
// message (the standard what() text); the message of the four specific ones starts with what
// went wrong and goes on with the path, node or operation it concerns:
//
//     ZXB_PathNotFound  "Path not found : " + path
//     ZXB_NodeInUse     "Node in use : " + text
//     ZXB_Unauthorized  "Unauthorized : " + operation name and path, without separator
//     ZXB_NotAList      "Not a list : " + text
#pragma once

#include "gateway/Exceptions.h"

#include <string>

class ModuleException : public RootException {
public:
    explicit ModuleException(const std::string& text) : RootException(text) {}
};

namespace ZXBMod {

class ZXB_Exception : public ModuleException {
public:
    explicit ZXB_Exception(const std::string& text) : ModuleException(text) {}
};

class ZXB_PathNotFound : public ZXB_Exception {
public:
    explicit ZXB_PathNotFound(const std::string& path) : ZXB_Exception("Path not found : " + path) {}
};

class ZXB_NodeInUse : public ZXB_Exception {
public:
    explicit ZXB_NodeInUse(const std::string& text) : ZXB_Exception("Node in use : " + text) {}
};

class ZXB_Unauthorized : public ZXB_Exception {
public:
    explicit ZXB_Unauthorized(const std::string& text) : ZXB_Exception("Unauthorized : " + text) {}
};

class ZXB_NotAList : public ZXB_Exception {
public:
    explicit ZXB_NotAList(const std::string& text) : ZXB_Exception("Not a list : " + text) {}
};

} // namespace ZXBMod
