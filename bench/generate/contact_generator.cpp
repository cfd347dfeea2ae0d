/*
 * Computes contact records from their number, without random values, and writes them to files
 * through the record engine, so that benchmarks get the same data on each run. generateContactFile
 * adds the records in batches; cachedContactFile keeps finished files by size and generates one
 * only when the stored file does not open or its count or last name differs from what
 * contactRecord gives. Lengths are counted in UTF-8 characters, not bytes.
 */
#include "contact_generator.h"

#include <array>
#include <filesystem>
#include <stdexcept>
#include <string_view>

#include "contacts/contact_record.h"
#include "contacts/record_engine.h"

namespace bench {
namespace {

constexpr int fullLength = contacts::contactFieldMaxLength;

// Whole UTF-8 characters of a text, so that names can be built from single characters.
std::vector<std::string> characters(std::string_view text) {
    std::vector<std::string> pieces;
    for (std::size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        // The lead byte gives the length: 王 starts with 0xE7 and takes 3 bytes, ë with 0xC3 and
        // takes 2. The text must be valid UTF-8, since a stray continuation byte would be taken
        // for a lead byte.
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        pieces.emplace_back(text.substr(at, length));
        at += length;
    }
    return pieces;
}

const std::vector<std::string>& surnames() {
    static const auto list = characters(
        "王李张刘陈杨黄赵吴周徐孙马朱胡郭何高林罗郑梁谢宋唐许韩冯邓曹彭曾肖田董袁潘于蒋蔡余杜叶程"
        "苏魏吕丁任沈");
    return list;
}

const std::vector<std::string>& givenCharacters() {
    static const auto list = characters(
        "伟芳娜敏静丽强磊军洋勇艳杰娟涛明超秀霞平刚桂英华玉兰萍红鹏辉建国文斌宇浩凯健俊帆帅旭宁"
        "龙林欣佳琳晨雪梅丹倩婷颖慧雅思博瑞泽睿轩然宏波峰海亮成志新春晓云飞鑫诚宏达永胜利祥福"
        "荣昌盛德仁义礼智信忠孝安康乐和顺嘉禾秋冬夏阳光月星辰松柏竹菊莲荷兰芝蕙琴棋书画诗词"
        "歌舞翔鸣雷电霖雨露霜晴朗");
    return list;
}

constexpr std::array<std::string_view, 30> latinFirst = {
    "Anna",  "John",  "Marie", "Peter",  "Sofia",  "David",  "Laura",  "James",  "Emma", "Lukas",
    "Chloé", "Mateo", "Zoë",   "Ólafur", "Ingrid", "Pierre", "Hannah", "Carlos", "Yuki", "Omar",
    "Elena", "Noah",  "Mia",   "Liam",   "Sara",   "Jonas",  "Nora",   "Felix",  "Ava",  "Leo"};
constexpr std::array<std::string_view, 40> latinLast = {
    "Schmidt", "Miller", "Dubois",   "O'Connor", "Ålund",  "García",  "Rossi",  "Novak",
    "Smith",   "Müller", "Martin",   "Kowalski", "Jensen", "Silva",   "Tanaka", "Khan",
    "Nguyen",  "Petrov", "Andersen", "Fischer",  "López",  "Bernard", "Weber",  "Horvat",
    "Brown",   "Wagner", "Moreau",   "Virtanen", "Larsen", "Costa",   "Kim",    "Singh",
    "Johnson", "Becker", "Laurent",  "Nowak",    "Hansen", "Santos",  "Sato",   "Ali"};
constexpr std::array<std::string_view, 8> positions = {"经理",     "工程师", "教师", "会计",
                                                       "销售总监", "医生",   "律师", "Sales"};
constexpr std::array<std::string_view, 6> companies = {
    "北京市某某科技有限公司", "上海浦东新区联合贸易公司", "广州天河软件园",
    "深圳南山创新中心",       "杭州西湖文化传媒",         "Example Trading GmbH"};
constexpr std::array<std::string_view, 6> streets = {"海淀区中关村大街", "浦东新区世纪大道",
                                                     "天河区体育西路",   "南山区科技园路",
                                                     "西湖区文三路",     "Hauptstraße "};

// The text filled up with filler, then cut, to exactly `count` characters.
std::string toLength(std::string text, std::string_view filler, int count) {
    auto pieces = characters(text);
    const auto fill = characters(filler);
    // The filler is repeated from its start as often as needed: ab with filler xy and count 5
    // becomes abxyx. It must not be empty when the text is short, because of the modulo.
    for (std::size_t k = 0; static_cast<int>(pieces.size()) < count; ++k) {
        pieces.push_back(fill[k % fill.size()]);
    }
    pieces.resize(static_cast<std::size_t>(count));
    std::string whole;
    for (const auto& piece : pieces) {
        whole += piece;
    }
    return whole;
}

// Unique for every k below 50 × 150 × 150: surname, then two given-name characters.
std::string chineseName(int k) {
    const auto& family = surnames();
    const auto& given = givenCharacters();
    // k is read as a number whose lowest digit picks one of the 50 surnames and whose higher
    // digits pick the given characters: 7 gives 赵伟伟, 107 gives 赵娜伟.
    const auto f = static_cast<std::size_t>(k) % family.size();
    const auto g1 = (static_cast<std::size_t>(k) / family.size()) % given.size();
    const auto g2 = (static_cast<std::size_t>(k) / family.size() / given.size()) % given.size();
    return family[f] + given[g1] + given[g2];
}

// Latin names repeat now and then, as common names do.
std::string latinName(int k) {
    const auto n = static_cast<std::size_t>(k);
    // The first name changes with every k, the initial after 30 and the last name after 780: 13
    // gives Ólafur A. Schmidt, 43 Ólafur B. Schmidt, 793 Ólafur A. Miller.
    const char initial = static_cast<char>('A' + (n / latinFirst.size()) % 26);
    return std::string(latinFirst[n % latinFirst.size()]) + " " + initial + ". " +
           std::string(latinLast[(n / latinFirst.size() / 26) % latinLast.size()]);
}

std::string nameOf(int k, int total) {
    // Record 97 takes the name of record 48, and 194 reaches it through 97. k must be at least 1,
    // since 0 is a multiple of 97 and halves to itself.
    if (k != total && k % 97 == 0) {
        return nameOf(k / 2, total);  // the same person entered twice
    }
    return k % 10 == 3 ? latinName(k) : chineseName(k);
}

// A file from an older generator has other records, or another count: it is made again.
bool holdsGeneratedRecords(const std::string& path, int records) {
    contacts::RecordEngine engine;
    if (!engine.openFile(path) || engine.recordCount() != records) {
        return false;
    }
    engine.goLast();
    // An empty file has no last record to read, so its count settles it. Otherwise the last name
    // stands for the whole content, and a generator change that leaves it the same keeps older
    // files in use.
    return records == 0 || engine.readField(1).text == contactRecord(records, records)[0];
}

}  // namespace

std::vector<std::string> contactRecord(int k, int total) {
    const auto n = static_cast<std::size_t>(k);
    // The order is that of the engine's fields, with record[0] as field 1. The product is taken as
    // long long because k = 1,000,000 gives 7,919,000,000, more than a 32-bit int holds.
    std::vector<std::string> record = {
        nameOf(k, total),
        std::string(positions[n % positions.size()]),
        std::string(companies[n % companies.size()]),
        std::string(streets[n % streets.size()]) + std::to_string(k % 999 + 1) + "号",
        std::to_string(10000 + (static_cast<long long>(k) * 7919) % 99999999),
        "0" + std::to_string(10 + k % 90) + "-" + std::to_string(60000000 + k % 39999999),
        "user" + std::to_string(k) + "@example.com"};
    if (k % 5 == 0) {
        // Long work units, addresses and e-mail addresses, at the field's limit.
        record[2] = toLength(record[2], "研究院分部第三事业部", fullLength);
        record[3] = toLength(record[3], "幢单元室楼层东侧", fullLength);
        // The part before the domain is cut 12 characters short, the length of @example.com, so
        // the domain stays whole and the address ends exactly at the limit.
        record[6] =
            toLength("contact.person." + std::to_string(k), ".department", fullLength - 12) +
            "@example.com";
    }
    // Multiples of 100 are multiples of 5 too, so the other three fields are already full here.
    if (k % 100 == 0) {
        // Now and then every field at the limit; the name stays unique by its leading part.
        record[0] = toLength(record[0] + "（" + std::to_string(k) + "）", "备注", fullLength);
        record[1] = toLength(record[1], "兼高级顾问", fullLength);
        record[4] = toLength(record[4], "0", fullLength);
        record[5] = toLength(record[5], " 转 8", fullLength);
    }
    return record;
}

bool generateContactFile(const std::string& path, int records, std::string& error) {
    contacts::RecordEngine engine;
    if (!engine.createFile(path, contacts::contactFields()) || !engine.openFile(path)) {
        error = engine.lastErrorText();
        return false;
    }
    // Batches keep the memory small; each is one durable transaction.
    constexpr int batchSize = 50'000;
    std::vector<std::vector<std::string>> batch;
    // 120,000 records go in as 50,000, 50,000 and 20,000; with 0 the loop is skipped and the file
    // stays empty.
    for (int first = 1; first <= records; first += batchSize) {
        batch.clear();
        for (int k = first; k < first + batchSize && k <= records; ++k) {
            batch.push_back(contactRecord(k, records));
        }
        // Batches added before a failure are already committed, so on false the caller has to
        // treat the file as unfinished.
        if (!engine.addRecords(batch)) {
            error = engine.lastErrorText();
            return false;
        }
    }
    engine.closeFile();
    return true;
}

std::string cachedContactFile(const std::string& directory, int records) {
    std::filesystem::create_directories(directory);
    const std::string path =
        (std::filesystem::path(directory) / ("contacts-" + std::to_string(records) + ".edb"))
            .string();
    if (holdsGeneratedRecords(path, records)) {
        return path;
    }
    std::filesystem::remove(path);
    // Only a finished file gets the cache name, so a run stopped halfway leaves none.
    const std::string building = path + ".building";
    // generateContactFile needs a free path, and a stopped run may have left this file.
    std::filesystem::remove(building);
    std::string error;
    if (!generateContactFile(building, records, error)) {
        throw std::runtime_error(error);
    }
    std::filesystem::rename(building, path);
    return path;
}

}  // namespace bench
