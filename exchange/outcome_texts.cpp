/*
 * Turns an engine error into text for the user, adding a request to close 翎卡簿 when its kind is
 * inUse.
 */
#include "exchange/outcome_texts.h"

namespace exchange {

bool isInUse(const contacts::EngineError& error) {
    return error.kind == contacts::ErrorKind::inUse;
}

std::string withInUseHint(const contacts::EngineError& error) {
    return isInUse(error) ? error.text + "请先关闭翎卡簿。" : error.text;
}

std::string failureMessage(const contacts::EngineError& error) {
    return withInUseHint(error) + "\n";
}

}  // namespace exchange
