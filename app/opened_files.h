// `lingkabu FILE...`: the files go to the program that holds the contact file, or, when none
// does, into the card this start opens.
#pragma once

#include <string>
#include <vector>

namespace app {

// Hands the files to the running program and ends with the import's exit code, showing no
// window; when no program answers, starts the card, which imports them once it holds the file.
// encoding is their charset as --encoding names it; empty: each file's own.
[[noreturn]] void runProgramWithFiles(std::vector<std::string> files, std::string encoding = {});

// The card's open found the file held by another copy started at the same moment: when files
// were given, they go to it and the program ends with the import's exit code. Returns when there
// were none, or no program answered.
void handOpenedFilesOver(const std::string& contactFile);

// Once the door listens: the files given go into the held file when their turn comes, with the
// question and the outcome over the card.
void importOpenedFiles();

// The files go into the held file now, with the question and the outcome over the card, which
// shows the new count on the same contact; as a start with those files does. An empty encoding
// lets each file's own bytes decide it.
void importFilesIntoCard(const std::vector<std::string>& files, const std::string& encoding = {});

}  // namespace app
