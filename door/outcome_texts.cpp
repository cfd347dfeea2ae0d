#include "door/outcome_texts.h"

namespace exchange {

bool isInUse(const contacts::EngineError& error) {
    return error.kind == contacts::ErrorKind::inUse;
}

std::string withInUseHint(const contacts::EngineError& error) {
    // SQLite's lock does not tell who holds it: the program, or another run of this command.
    return isInUse(error) ? error.text +
                                "它可能是翎卡簿，也可能是另一个正在运行的 lingkabu-contacts："
                                "请先关闭翎卡簿，或者等那个命令结束后再试。"
                          : error.text;
}

std::string failureMessage(const contacts::EngineError& error) {
    return withInUseHint(error) + "\n";
}

}  // namespace exchange
