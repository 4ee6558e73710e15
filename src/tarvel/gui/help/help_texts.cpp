/*
 * Holds the wording of the about box and of the user agreement, with no widget involved. The
 * agreement comes from a LICENSE.txt in the program folder when there is one, and from the
 * built-in text otherwise. A file that is found but cannot be used ends in an exception, not in
 * the built-in text, so callers need a handler.
 */
#include "tarvel/gui/help/help_texts.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include "core/paths.h"
#include "core/text.h"
#include "version/version.h"

namespace sorvane::help {

std::string about_text() {
    // The contact lines are placeholders for the publisher to fill in.
    return std::string("Sorvane下载器 v") + APP_VERSION +
           "\n"
           "\n"
           "作者：Sorvane下载器开发者（联系方式待填写）\n"
           "技术支持电话：暂未提供\n"
           "\n"
           "© 2026 Sorvane下载器开发者\n"
           "本软件受著作权法保护，保留所有权利。";
}

std::string builtin_agreement_text() {
    return "Sorvane下载器 用户许可协议\n"
           "\n"
           "© 2026 Sorvane下载器开发者\n"
           "\n"
           "一、软件许可\n"
           "1. 本软件受著作权法及国际著作权条约保护。未经授权，不得复制、修改、分发或反向工程本软件。\n"
           "2. 请勿对本软件进行反向工程或重新打包。\n"
           "\n"
           "二、使用限制\n"
           "1. 本软件仅供个人学习和研究使用。\n"
           "2. 用户应对所下载内容的合法性负责。\n"
           "3. 禁止使用本软件下载侵权、违法或有害的内容。\n"
           "\n"
           "三、免责声明\n"
           "1. 本软件仅为下载工具，不对所下载的内容负责。\n"
           "2. 用户使用本软件所产生的法律后果由用户自行承担。\n"
           "3. 开发者不对因使用本软件造成的任何损失承担责任。\n"
           "\n"
           "四、隐私声明\n"
           "本软件不收集任何个人信息，所有操作均在本地完成。\n"
           "\n"
           "继续使用本软件即表示您同意以上条款。";
}

std::string read_agreement(const std::string& program_dir) {
    namespace fs = std::filesystem;
    const fs::path file = path_from_utf8(program_dir) / "LICENSE.txt";
    std::error_code ec;
    // With no folder the path would be relative to the working directory, so that case takes the
    // built-in text. A lookup error makes exists() return false and ends the same way.
    if (program_dir.empty() || !fs::exists(file, ec)) return builtin_agreement_text();
    // Binary mode keeps the bytes as they are on disk, so the offset reported below fits the file.
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("无法读取 " + path_to_utf8(file));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw std::runtime_error("无法读取 " + path_to_utf8(file));
    const std::string checked = sanitize_utf8(text);
    if (checked != text) {
        // Finds the first byte the check changed, counted from 0: if bytes 0 to 9 agree and the
        // next differs, the message says 10.
        std::size_t at = 0;
        while (at < text.size() && at < checked.size() && text[at] == checked[at]) ++at;
        throw std::runtime_error("LICENSE.txt 不是有效的 UTF-8 文本（第 " + std::to_string(at) + " 字节处）");
    }
    return text;
}

}  // namespace sorvane::help
