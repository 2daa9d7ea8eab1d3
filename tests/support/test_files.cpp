#include "test_files.h"

#include <cstdlib>
#include <fstream>
#include <ftw.h>
#include <sstream>
#include <unistd.h>

std::string MakeTemporaryFolder(const std::string& Purpose) {
    const char* Base = std::getenv("TMPDIR");
    std::string Template =
        std::string(Base != nullptr && *Base != '\0' ? Base : "/tmp") + "/" + Purpose + "-XXXXXX";
    if (mkdtemp(Template.data()) == nullptr) {
        return "";
    }
    return Template;
}

void RemoveFolder(const std::string& Folder) {
    if (Folder.empty()) {
        return;
    }
    nftw(
        Folder.c_str(),
        [](const char* Path, const struct stat*, int, struct FTW*) { return remove(Path); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

std::string ReadWholeFile(const std::string& Path) {
    std::ifstream File(Path, std::ios::binary);
    std::ostringstream Text;
    Text << File.rdbuf();
    return Text.str();
}

void WriteWholeFile(const std::string& Path, const std::string& Text) {
    std::ofstream File(Path, std::ios::binary | std::ios::trunc);
    File << Text;
}

std::vector<std::string> ReadLines(const std::string& Path) {
    std::vector<std::string> Lines;
    std::ifstream File(Path);
    std::string Line;
    while (std::getline(File, Line)) {
        Lines.push_back(Line);
    }
    return Lines;
}
