#include "app/main_window.h"
#include "toolkit/toolkit.h"

int main(int argc, char** argv) {
    toolkit::Application application(argc, argv);
    app::runProgram();
}
