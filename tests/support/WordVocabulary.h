/*
 * Builds one shared list of unique words in three stages: the printed words, then at most one near
 * miss for each, then invented words until the list holds 1,000. One set of seen words runs
 * through the stages, so a candidate that is already listed is dropped. The fixed start value of
 * the generator and the fixed order of the stages give the same list on each run; a change to a
 * table or a stage also changes what is generated after it.
 */
#pragma once
// A word list of 1,000 entries for the text engine's main roads: printed
// words (common English words of 3-8 letters) among near misses that differ
// from one of them by a look-alike letter ("parts" beside "paris"), filled
// up with pronounceable made-up words. Deterministic; header only.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace orvex::test
{
// The printed words are the first entries of all, in the same order, so an index into printed is
// also that word's index in all.
struct WordVocabulary
{
    std::vector<std::u16string> printed;  // the words the frames print
    std::vector<std::u16string> all;      // the list: printed words first
};

inline const WordVocabulary& MainRoadVocabulary()
{
    // Built on the first call and kept until the program ends; the language runs this initialiser
    // once even when several threads call at the same time.
    static const WordVocabulary vocabulary = [] {
        static const char* const kWords[] = {
            "paris", "house", "water", "table", "green", "light", "world", "train", "coffee", "music",
            "garden", "market", "street", "window", "yellow", "orange", "bread", "cheese", "apple", "river",
            "bridge", "castle", "forest", "summer", "winter", "spring", "flower", "planet", "rocket", "silver",
            "golden", "mother", "father", "sister", "brother", "friend", "school", "office", "doctor", "teacher",
            "letter", "number", "animal", "pencil", "basket", "button", "candle", "ticket", "island", "valley",
            "harbor", "museum", "ocean", "desert", "stone", "cloud", "storm", "night", "morning", "evening",
            "coast", "field", "horse", "tiger", "zebra", "camel", "panda", "robot", "piano", "guitar",
            "violin", "drums", "movie", "story", "poem", "novel", "paper", "glass", "metal", "plastic",
            "wooden", "square", "circle", "round", "north", "south", "east", "west", "left", "right",
            "open", "close", "shop", "hotel", "bank", "park", "road", "city", "town", "farm",
            "milk", "tea", "cake", "sugar", "salt", "rice", "soup", "fish", "meat", "egg",
            "red", "blue", "black", "white", "brown", "pink", "grey", "dark", "warm", "cold",
            "happy", "quick", "slow", "small", "large", "heavy", "empty", "full", "clean", "fresh",
            "dance", "sing", "read", "write", "jump", "walk", "run", "swim", "play", "build",
            "chair", "sofa", "lamp", "door", "wall", "floor", "roof", "stairs", "kitchen", "bath",
            "phone", "camera", "screen", "mouse", "cable", "engine", "wheel", "motor", "truck", "plane",
            "boat", "ship", "sail", "wind", "rain", "snow", "sun", "moon", "star", "sky",
            "king", "queen", "knight", "dragon", "magic", "puzzle", "game", "toy", "ball", "kite",
            "yes", "now", "day", "week", "month", "year", "time", "hour", "minute", "second",
            "price", "sale", "free", "new", "york", "exit", "stop", "entry", "menu", "info",
        };
        WordVocabulary v;
        std::set<std::u16string> seen;
        for (const char* w : kWords)
        {
            // Widens each char to one UTF-16 unit, which is right for ASCII only, so the table
            // must keep to ASCII.
            const std::u16string u(w, w + std::char_traits<char>::length(w));
            if (seen.insert(u).second)
            {
                v.printed.push_back(u);
                v.all.push_back(u);
            }
        }
        // Near misses: one letter of a printed word turned into a look-alike.
        const char16_t swaps[][2] = {{u'i', u't'}, {u'r', u'n'}, {u'a', u'o'}, {u'e', u'c'}, {u'l', u'i'},
                                     {u'n', u'h'}, {u'u', u'v'}, {u'o', u'e'}, {u's', u'z'}, {u'm', u'n'}};
        // The search for a letter starts at index w modulo the word's length, so the changed place
        // moves between words. Word 0, "paris", has no swap for p and gives "poris"; word 1,
        // "house", starts at its o and gives "heuse".
        for (size_t w = 0; w < v.printed.size() && v.all.size() < 600; ++w)
        {
            const std::u16string& word = v.printed[w];
            for (size_t k = 0; k < word.size(); ++k)
                for (const auto& s : swaps)
                    if (word[(k + w) % word.size()] == s[0])
                    {
                        std::u16string miss = word;
                        miss[(k + w) % word.size()] = s[1];
                        if (seen.insert(miss).second)
                        {
                            v.all.push_back(miss);
                            // Leaves both inner loops after the first new near miss; when the
                            // candidate was already listed, the search goes on instead.
                            goto next;
                        }
                    }
        next:;
        }
        const char16_t consonants[] = u"bcdfghklmnprstvwz";
        const char16_t vowels[] = u"aeiou";
        uint32_t state = 20270101u;
        // The 32-bit wrap-around is part of the generator. The shift drops the lowest bits, which
        // repeat after short periods.
        auto next = [&state] { return (state = state * 1664525u + 1013904223u) >> 8; };
        while (v.all.size() < 1000)
        {
            std::u16string w;
            // Two to four syllables of two letters each, so 4, 6 or 8 letters.
            const int syllables = 2 + static_cast<int>(next() % 3);
            for (int s = 0; s < syllables; ++s)
            {
                // 17 counts the consonants without the string's terminator. Separate statements
                // for consonant and vowel fix the order of the two draws.
                w += consonants[next() % 17];
                w += vowels[next() % 5];
            }
            if (seen.insert(w).second)
                v.all.push_back(w);
        }
        return v;
    }();
    return vocabulary;
}
}
