// The application's entry point.
#include "OndrelApp/Shell/App.h"

int main(int argc, char** argv) { return ondrel::App::run(argc, argv); }
