#pragma once

// The members of an entry in library.json, in the order they are written.
// The reader and the writer both walk this list, so the two cannot drift
// apart.

#include <array>

namespace orvanta::library_file {

// What a member holds; `other` for a key no release writes.
enum class Field
{
    id,
    video_path,
    srt_path,
    other_files,
    created_at,
    duration_secs,
    transcriber,
    translator,
    language,
    other
};

struct Member
{
    Field field;
    const char* name;
    bool required;
};

inline constexpr std::array<Member, 9> members{{
    {Field::id, "id", true},
    {Field::video_path, "video_path", true},
    {Field::srt_path, "srt_path", true},
    {Field::other_files, "other_files", false},
    {Field::created_at, "created_at", true},
    {Field::duration_secs, "duration_secs", true},
    {Field::transcriber, "transcriber", false},
    {Field::translator, "translator", false},
    {Field::language, "language", false},
}};

} // namespace orvanta::library_file
