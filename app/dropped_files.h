// Files dropped on the card: vCard and CSV files go in as `lingkabu FILE...` takes them, with
// the question and the outcome over the card; anything else is refused with a box.
#pragma once

#include "toolkit/toolkit.h"

namespace app {

inline constexpr const char* dropRefusedText = "只能把 vCard（.vcf）或 CSV 文件拖到翎卡簿上。";

// The card's drop handler: answers whether the drop was taken. The import or the box comes from
// the message loop once nothing stands over the card, never inside the drop.
bool takeDroppedFiles(const toolkit::Drop& drop);

}  // namespace app
