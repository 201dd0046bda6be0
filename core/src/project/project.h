// The project document (project.json): every record with its keys in
// declared order, their kinds and defaults. Every record is defaulted (an
// absent key takes the value of the record's default, which is T{} and the
// default_* functions below) except Rect and Point, whose keys are required.
// Keys that nothing acts on are still read and written back, and names of
// choices (kinds, styles, layouts, devices, ...) are free texts kept as given.
//
// Reading: parse_project (bytes of project.json; messages end with the
// position) and read_project_value and the read_*_value readers (a command's
// parsed argument; no position). Writing: write_project (compact, command
// results) and write_project_indented (the project.json layout). Any record
// below also goes through kv::json::from_text / from_value / to_text /
// to_text_indented (project/record.h).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "project/geometry.h"
#include "project/json.h"
#include "project/record.h"

namespace kv::project {

// ------------------------------------------------------------------ enums

enum class ZoomKind : std::uint8_t { FollowCursor, Manual };
enum class ClickEffect : std::uint8_t { None, Circle, Ripple };

constexpr std::array<std::string_view, 2> enum_names(const ZoomKind*) { return {"follow-cursor", "manual"}; }
constexpr std::array<std::string_view, 3> enum_names(const ClickEffect*) { return {"none", "circle", "ripple"}; }

// ------------------------------------------------------------------ media

struct Media {
    std::string screen = "screen.mp4";      // screen video in the project folder
    std::optional<std::string> camera;      // camera recording, or none
    std::string input = "input.json";       // the input log
    double durationMs = 0.0;                // length of the recording
    std::uint32_t width = 1920;             // pixel size of the screen video
    std::uint32_t height = 1080;
    Rect bounds{0.0, 0.0, 1920.0, 1080.0};  // recorded desktop rectangle, input-log units
    double cameraOffsetMs = 0.0;            // recording time + this = camera file time
    bool hasSystemAudio = false;            // the screen video carries system audio
    bool hasMicrophone = false;             // the screen video carries the microphone
    std::optional<std::string> mic;         // microphone recording, or none
    double micOffsetMs = 0.0;               // recording time + this = microphone file time
    bool operator==(const Media&) const = default;
};

// ------------------------------------------------------------------ scene

struct Transition {
    std::string kind = "fade";  // "fade", "flash", "blur", "slide", "zoom", "dissolve"; any text kept
    double durationMs = 500.0;  // whole length, centred on the cut
    bool operator==(const Transition&) const = default;
};

struct Slice {
    std::string id = "slice-0";
    double sourceStartMs = 0.0;
    double sourceEndMs = 0.0;
    double timeScale = 1.0;  // playback speed
    double volume = 1.0;     // gain of system audio and microphone
    bool hideCursor = false;
    bool disableSmoothMouse = false;
    bool freeze = false;  // editor marker: a freeze frame
    bool ramp = false;    // editor marker: one step of a speed ramp
    std::optional<Transition> transition;  // at the cut in front of this slice
    bool operator==(const Slice&) const = default;
};

struct ZoomRegion {
    std::string id;
    double zoom = 2.0;
    ZoomKind kind = ZoomKind::FollowCursor;
    Point manualTargetPoint{0.5, 0.5};  // fractions of the recording
    bool isDisabled = false;
    double sourceStartMs = 0.0;
    double sourceEndMs = 0.0;
    bool instant = false;
    std::optional<double> easeInMs;   // none: the project's default
    std::optional<double> easeOutMs;
    bool operator==(const ZoomRegion&) const = default;
};

struct CameraConfig {
    bool hide = false;
    bool mirror = true;
    double aspectRatio = 1.0;
    double sizeRatio = 0.3;
    Point position{1.0, 1.0};
    double paddingRatio = 0.5;
    bool edgeFlush = false;
    double cornerRadiusRatio = 0.25;
    double zoomedScale = 0.7;
    bool shadow = true;
    bool border = false;
    std::string borderColor = "#ffffff";
    bool operator==(const CameraConfig&) const = default;
};

struct CameraLayoutRegion {
    std::string id;
    double sourceStartMs = 0.0;
    double sourceEndMs = 0.0;
    std::string layout = "bubble";  // "bubble", "hidden", "large", "camera", "side-right", "side-left"; any text kept
    std::optional<CameraConfig> settings;  // none: the project's camera settings
    bool operator==(const CameraLayoutRegion&) const = default;
};

struct Annotation {
    std::string id;
    std::string kind = "text";
    std::string space = "screen";
    double sourceStartMs = 0.0;
    double sourceEndMs = 0.0;
    double x = 0.5;
    double y = 0.5;
    double w = 0.3;
    double h = 0.12;
    double x2 = 0.6;
    double y2 = 0.6;
    std::string text = "Text";
    std::string color = "#ffffff";
    std::string fill = "#000000aa";
    double fontSize = 44.0;
    double thickness = 5.0;
    double strength = 0.6;
    std::string anim = "fade";
    double animMs = 250.0;
    bool operator==(const Annotation&) const = default;
};

struct Subtitle {
    std::string id;
    double sourceStartMs = 0.0;
    double sourceEndMs = 0.0;
    std::string text;
    std::vector<double> wordStarts;  // start of each word, source time
    bool operator==(const Subtitle&) const = default;
};

struct MusicTrack {
    std::string file;
    std::string name;
    double offsetMs = 0.0;
    double durationMs = 0.0;
    bool operator==(const MusicTrack&) const = default;
};

struct MusicClip {
    std::string id;
    std::string file;
    std::string name;
    double offsetMs = 0.0;   // output time of the clip's start
    double inMs = 0.0;       // where in the file it begins
    double durMs = 0.0;
    double fileDurMs = 0.0;
    double fadeInMs = 0.0;
    double fadeOutMs = 0.0;
    bool operator==(const MusicClip&) const = default;
};

struct Scene {
    std::vector<Slice> slices;
    std::vector<ZoomRegion> zooms;
    std::optional<MusicTrack> music;
    std::vector<MusicClip> musicClips;
    std::vector<Annotation> annotations;
    std::vector<CameraLayoutRegion> cameraLayouts;
    std::vector<Subtitle> subtitles;
    bool operator==(const Scene&) const = default;
};

// ------------------------------------------------------------------ config

struct CursorConfig {
    bool hide = false;
    double size = 28.0;
    std::string style = "macos";
    bool alwaysUsePointer = false;
    std::optional<double> hideNotMovingAfterMs;
    std::optional<double> loopPositionBeforeEndMs;
    ClickEffect clickEffect = ClickEffect::None;
    std::string clickEffectColor = "#ffffff";
    std::optional<std::string> clickSound;
    double clickSoundVolume = 0.25;
    bool rotateWithVelocity = false;
    bool operator==(const CursorConfig&) const = default;
};

struct Shadow {
    double intensity = 0.3;
    double distance = 25.0;
    double angle = 45.0;
    double blur = 20.0;
    bool directional = true;
    bool operator==(const Shadow&) const = default;
};

struct Inset {
    bool enabled = false;
    double size = 6.0;
    std::string color = "#000000";
    double alpha = 0.5;
    bool operator==(const Inset&) const = default;
};

struct Background {
    std::string kind = "wallpaper";
    std::string wallpaper = "sunset";
    std::string color = "#4776e6";
    std::string gradientFrom = "#4776e6";
    std::string gradientTo = "#8e54e9";
    double gradientAngle = 135.0;
    std::optional<std::string> image;  // a data URL
    double blur = 0.0;
    std::string motion = "none";
    bool operator==(const Background&) const = default;
};

struct Styles {
    double paddingRatio = 0.02;
    double cornerRadius = 16.0;
    Shadow shadow;
    Inset inset;
    Background background;
    std::string device = "none";
    bool operator==(const Styles&) const = default;
};

struct Output {
    std::string aspectRatio = "auto";
    std::uint32_t resolution = 1080;
    std::uint32_t fps = 60;
    std::string format = "mp4";
    bool operator==(const Output&) const = default;
};

struct SpringConfig {
    double stiffness = 125.0;
    double damping = 12.0;
    double mass = 1.5;
    bool clamp = true;
    double precision = 0.0005;
    bool operator==(const SpringConfig&) const = default;
};

struct Animations {
    SpringConfig mouseSpring;
    SpringConfig screenSpring;
    double motionBlur = 1.0;
    double defaultZoom = 2.0;
    std::string follow = "center";
    double easeInMs = 500.0;
    double easeOutMs = 500.0;
    double followSmoothMs = 450.0;
    double cursorSmoothMs = 120.0;
    double typingSmoothMs = 160.0;
    bool operator==(const Animations&) const = default;
};

struct AudioConfig {
    double volume = 0.5;
    double micVolume = 1.0;
    double deviceVolume = 1.0;
    double musicVolume = 0.5;
    bool muteMicrophone = false;
    bool muteSystemAudio = false;
    bool clickSounds = false;
    std::string clickStyle = "soft";
    double clickVolume = 0.6;
    bool keySounds = false;
    std::string keyStyle = "mechanical";
    double keyVolume = 0.5;
    bool duckMusic = false;
    double duckLevel = 0.3;
    bool operator==(const AudioConfig&) const = default;
};

struct KeystrokeConfig {
    bool enabled = false;
    std::string position = "bottom-center";
    double size = 30.0;
    double holdMs = 1400.0;
    bool operator==(const KeystrokeConfig&) const = default;
};

struct SubtitleStyle {
    std::string style = "tiktok";
    double size = 70.0;
    std::string color = "#ffffff";
    std::string outlineColor = "#000000";
    double outlineWidth = 7.0;
    std::string background;
    bool uppercase = true;
    double y = 0.8;
    double width = 0.6;
    bool pop = true;
    std::string highlight = "#ffe14a";
    bool operator==(const SubtitleStyle&) const = default;
};

struct Watermark {
    bool enabled = true;
    std::string image;  // a data URL; empty: none
    double x = 1.0;
    double y = 0.0;
    double size = 0.12;
    double opacity = 0.7;
    bool operator==(const Watermark&) const = default;
};

struct Config {
    Rect crop{0.0, 0.0, 1.0, 1.0};  // fractions of the recording
    CursorConfig cursor;
    CameraConfig camera;
    Styles styles;
    Output output;
    Animations animations;
    AudioConfig audio;
    KeystrokeConfig keystrokes;
    SubtitleStyle subtitles;
    Watermark watermark;
    bool operator==(const Config&) const = default;
};

struct Project {
    std::string version = "1.0.0";
    std::string id;
    std::string name = "Untitled";
    std::string createdAt;  // local time, "2026-03-07 09.05.00"
    Media media;
    Scene scene;
    Config config;
    bool operator==(const Project&) const = default;
};

// ------------------------------------------------------------------ defaults
// Fresh values owned by the caller; they depend on nothing.

Project default_project();
Media default_media();
Config default_config();
Styles default_styles();
Background default_background();
Slice default_slice();
Annotation default_annotation();
SubtitleStyle default_subtitle_style();
CameraLayoutRegion default_camera_layout_region();
CursorConfig default_cursor_config();
CameraConfig default_camera_config();
Output default_output();
Animations default_animations();
SpringConfig default_spring_config();
AudioConfig default_audio_config();
KeystrokeConfig default_keystroke_config();
Watermark default_watermark();

std::string_view zoom_kind_name(ZoomKind k);
std::string_view click_effect_name(ClickEffect e);

// ------------------------------------------------------------------ reading and writing

// project.json bytes; the message ends with " at line {L} column {C}".
Result<Project> parse_project(std::string_view bytes);
// A command's `project` argument (parsed); the message carries no position.
Result<Project> read_project_value(const kv::json::Value& v);

// Compact form (command results).
std::string write_project(const Project& p);
void write_project(const Project& p, std::string& out);
// The project.json layout: indented by two spaces, no newline at the end.
std::string write_project_indented(const Project& p);
// The project.json text, refused when a number in the project is NaN or
// infinite (it would be written as null and the file could not be opened again).
Result<std::string> write_project_file(const Project& p);

// Value readers of the records a command argument may hold.
Result<Media> read_media_value(const kv::json::Value& v);
Result<Rect> read_rect_value(const kv::json::Value& v);
Result<Point> read_point_value(const kv::json::Value& v);
Result<Scene> read_scene_value(const kv::json::Value& v);
Result<Slice> read_slice_value(const kv::json::Value& v);
Result<Transition> read_transition_value(const kv::json::Value& v);
Result<ZoomRegion> read_zoom_region_value(const kv::json::Value& v);
Result<ZoomKind> read_zoom_kind_value(const kv::json::Value& v);
Result<CameraLayoutRegion> read_camera_layout_region_value(const kv::json::Value& v);
Result<Annotation> read_annotation_value(const kv::json::Value& v);
Result<std::vector<Annotation>> read_annotation_list_value(const kv::json::Value& v);
Result<Subtitle> read_subtitle_value(const kv::json::Value& v);
Result<std::vector<Subtitle>> read_subtitle_list_value(const kv::json::Value& v);
Result<MusicTrack> read_music_track_value(const kv::json::Value& v);
Result<MusicClip> read_music_clip_value(const kv::json::Value& v);
Result<std::vector<MusicClip>> read_music_clip_list_value(const kv::json::Value& v);
Result<Config> read_config_value(const kv::json::Value& v);
Result<CursorConfig> read_cursor_config_value(const kv::json::Value& v);
Result<ClickEffect> read_click_effect_value(const kv::json::Value& v);
Result<CameraConfig> read_camera_config_value(const kv::json::Value& v);
Result<Styles> read_styles_value(const kv::json::Value& v);
Result<Shadow> read_shadow_value(const kv::json::Value& v);
Result<Inset> read_inset_value(const kv::json::Value& v);
Result<Background> read_background_value(const kv::json::Value& v);
Result<Output> read_output_value(const kv::json::Value& v);
Result<Animations> read_animations_value(const kv::json::Value& v);
Result<SpringConfig> read_spring_config_value(const kv::json::Value& v);
Result<AudioConfig> read_audio_config_value(const kv::json::Value& v);
Result<KeystrokeConfig> read_keystroke_config_value(const kv::json::Value& v);
Result<SubtitleStyle> read_subtitle_style_value(const kv::json::Value& v);
Result<Watermark> read_watermark_value(const kv::json::Value& v);

// ------------------------------------------------------------------ declarations

constexpr auto record_spec(const Media*)
{
    using namespace kv::json;
    using M = Media;
    return record<M>("Media", Rule::Defaulted, field("screen", &M::screen), field("camera", &M::camera),
                     field("input", &M::input), field("durationMs", &M::durationMs), field("width", &M::width),
                     field("height", &M::height), field("bounds", &M::bounds),
                     field("cameraOffsetMs", &M::cameraOffsetMs), field("hasSystemAudio", &M::hasSystemAudio),
                     field("hasMicrophone", &M::hasMicrophone), field("mic", &M::mic),
                     field("micOffsetMs", &M::micOffsetMs));
}

constexpr auto record_spec(const Transition*)
{
    using namespace kv::json;
    using T = Transition;
    return record<T>("Transition", Rule::Defaulted, field("kind", &T::kind), field("durationMs", &T::durationMs));
}

constexpr auto record_spec(const Slice*)
{
    using namespace kv::json;
    using S = Slice;
    return record<S>("Slice", Rule::Defaulted, field("id", &S::id), field("sourceStartMs", &S::sourceStartMs),
                     field("sourceEndMs", &S::sourceEndMs), field("timeScale", &S::timeScale),
                     field("volume", &S::volume), field("hideCursor", &S::hideCursor),
                     field("disableSmoothMouse", &S::disableSmoothMouse), field("freeze", &S::freeze),
                     field("ramp", &S::ramp), field("transition", &S::transition));
}

constexpr auto record_spec(const ZoomRegion*)
{
    using namespace kv::json;
    using Z = ZoomRegion;
    return record<Z>("ZoomRegion", Rule::Defaulted, field("id", &Z::id), field("zoom", &Z::zoom),
                     field("kind", &Z::kind), field("manualTargetPoint", &Z::manualTargetPoint),
                     field("isDisabled", &Z::isDisabled), field("sourceStartMs", &Z::sourceStartMs),
                     field("sourceEndMs", &Z::sourceEndMs), field("instant", &Z::instant),
                     field("easeInMs", &Z::easeInMs), field("easeOutMs", &Z::easeOutMs));
}

constexpr auto record_spec(const CameraConfig*)
{
    using namespace kv::json;
    using C = CameraConfig;
    return record<C>("CameraConfig", Rule::Defaulted, field("hide", &C::hide), field("mirror", &C::mirror),
                     field("aspectRatio", &C::aspectRatio), field("sizeRatio", &C::sizeRatio),
                     field("position", &C::position), field("paddingRatio", &C::paddingRatio),
                     field("edgeFlush", &C::edgeFlush), field("cornerRadiusRatio", &C::cornerRadiusRatio),
                     field("zoomedScale", &C::zoomedScale), field("shadow", &C::shadow), field("border", &C::border),
                     field("borderColor", &C::borderColor));
}

constexpr auto record_spec(const CameraLayoutRegion*)
{
    using namespace kv::json;
    using C = CameraLayoutRegion;
    return record<C>("CameraLayoutRegion", Rule::Defaulted, field("id", &C::id),
                     field("sourceStartMs", &C::sourceStartMs), field("sourceEndMs", &C::sourceEndMs),
                     field("layout", &C::layout), field("settings", &C::settings));
}

constexpr auto record_spec(const Annotation*)
{
    using namespace kv::json;
    using A = Annotation;
    return record<A>("Annotation", Rule::Defaulted, field("id", &A::id), field("kind", &A::kind),
                     field("space", &A::space), field("sourceStartMs", &A::sourceStartMs),
                     field("sourceEndMs", &A::sourceEndMs), field("x", &A::x), field("y", &A::y),
                     field("w", &A::w), field("h", &A::h), field("x2", &A::x2), field("y2", &A::y2),
                     field("text", &A::text), field("color", &A::color), field("fill", &A::fill),
                     field("fontSize", &A::fontSize), field("thickness", &A::thickness),
                     field("strength", &A::strength), field("anim", &A::anim), field("animMs", &A::animMs));
}

constexpr auto record_spec(const Subtitle*)
{
    using namespace kv::json;
    using S = Subtitle;
    return record<S>("Subtitle", Rule::Defaulted, field("id", &S::id), field("sourceStartMs", &S::sourceStartMs),
                     field("sourceEndMs", &S::sourceEndMs), field("text", &S::text),
                     field("wordStarts", &S::wordStarts));
}

constexpr auto record_spec(const MusicTrack*)
{
    using namespace kv::json;
    using M = MusicTrack;
    return record<M>("MusicTrack", Rule::Defaulted, field("file", &M::file), field("name", &M::name),
                     field("offsetMs", &M::offsetMs), field("durationMs", &M::durationMs));
}

constexpr auto record_spec(const MusicClip*)
{
    using namespace kv::json;
    using M = MusicClip;
    return record<M>("MusicClip", Rule::Defaulted, field("id", &M::id), field("file", &M::file),
                     field("name", &M::name), field("offsetMs", &M::offsetMs), field("inMs", &M::inMs),
                     field("durMs", &M::durMs), field("fileDurMs", &M::fileDurMs), field("fadeInMs", &M::fadeInMs),
                     field("fadeOutMs", &M::fadeOutMs));
}

constexpr auto record_spec(const Scene*)
{
    using namespace kv::json;
    using S = Scene;
    return record<S>("Scene", Rule::Defaulted, field("slices", &S::slices), field("zooms", &S::zooms),
                     field("music", &S::music), field("musicClips", &S::musicClips),
                     field("annotations", &S::annotations), field("cameraLayouts", &S::cameraLayouts),
                     field("subtitles", &S::subtitles));
}

constexpr auto record_spec(const CursorConfig*)
{
    using namespace kv::json;
    using C = CursorConfig;
    return record<C>("CursorConfig", Rule::Defaulted, field("hide", &C::hide), field("size", &C::size),
                     field("style", &C::style), field("alwaysUsePointer", &C::alwaysUsePointer),
                     field("hideNotMovingAfterMs", &C::hideNotMovingAfterMs),
                     field("loopPositionBeforeEndMs", &C::loopPositionBeforeEndMs),
                     field("clickEffect", &C::clickEffect), field("clickEffectColor", &C::clickEffectColor),
                     field("clickSound", &C::clickSound), field("clickSoundVolume", &C::clickSoundVolume),
                     field("rotateWithVelocity", &C::rotateWithVelocity));
}

constexpr auto record_spec(const Shadow*)
{
    using namespace kv::json;
    using S = Shadow;
    return record<S>("Shadow", Rule::Defaulted, field("intensity", &S::intensity), field("distance", &S::distance),
                     field("angle", &S::angle), field("blur", &S::blur), field("directional", &S::directional));
}

constexpr auto record_spec(const Inset*)
{
    using namespace kv::json;
    using I = Inset;
    return record<I>("Inset", Rule::Defaulted, field("enabled", &I::enabled), field("size", &I::size),
                     field("color", &I::color), field("alpha", &I::alpha));
}

constexpr auto record_spec(const Background*)
{
    using namespace kv::json;
    using B = Background;
    return record<B>("Background", Rule::Defaulted, field("kind", &B::kind), field("wallpaper", &B::wallpaper),
                     field("color", &B::color), field("gradientFrom", &B::gradientFrom),
                     field("gradientTo", &B::gradientTo), field("gradientAngle", &B::gradientAngle),
                     field("image", &B::image), field("blur", &B::blur), field("motion", &B::motion));
}

constexpr auto record_spec(const Styles*)
{
    using namespace kv::json;
    using S = Styles;
    return record<S>("Styles", Rule::Defaulted, field("paddingRatio", &S::paddingRatio),
                     field("cornerRadius", &S::cornerRadius), field("shadow", &S::shadow), field("inset", &S::inset),
                     field("background", &S::background), field("device", &S::device));
}

constexpr auto record_spec(const Output*)
{
    using namespace kv::json;
    using O = Output;
    return record<O>("Output", Rule::Defaulted, field("aspectRatio", &O::aspectRatio),
                     field("resolution", &O::resolution), field("fps", &O::fps), field("format", &O::format));
}

constexpr auto record_spec(const SpringConfig*)
{
    using namespace kv::json;
    using S = SpringConfig;
    return record<S>("SpringConfig", Rule::Defaulted, field("stiffness", &S::stiffness),
                     field("damping", &S::damping), field("mass", &S::mass), field("clamp", &S::clamp),
                     field("precision", &S::precision));
}

constexpr auto record_spec(const Animations*)
{
    using namespace kv::json;
    using A = Animations;
    return record<A>("Animations", Rule::Defaulted, field("mouseSpring", &A::mouseSpring),
                     field("screenSpring", &A::screenSpring), field("motionBlur", &A::motionBlur),
                     field("defaultZoom", &A::defaultZoom), field("follow", &A::follow),
                     field("easeInMs", &A::easeInMs), field("easeOutMs", &A::easeOutMs),
                     field("followSmoothMs", &A::followSmoothMs), field("cursorSmoothMs", &A::cursorSmoothMs),
                     field("typingSmoothMs", &A::typingSmoothMs));
}

constexpr auto record_spec(const AudioConfig*)
{
    using namespace kv::json;
    using A = AudioConfig;
    return record<A>("AudioConfig", Rule::Defaulted, field("volume", &A::volume), field("micVolume", &A::micVolume),
                     field("deviceVolume", &A::deviceVolume), field("musicVolume", &A::musicVolume),
                     field("muteMicrophone", &A::muteMicrophone), field("muteSystemAudio", &A::muteSystemAudio),
                     field("clickSounds", &A::clickSounds), field("clickStyle", &A::clickStyle),
                     field("clickVolume", &A::clickVolume), field("keySounds", &A::keySounds),
                     field("keyStyle", &A::keyStyle), field("keyVolume", &A::keyVolume),
                     field("duckMusic", &A::duckMusic), field("duckLevel", &A::duckLevel));
}

constexpr auto record_spec(const KeystrokeConfig*)
{
    using namespace kv::json;
    using K = KeystrokeConfig;
    return record<K>("KeystrokeConfig", Rule::Defaulted, field("enabled", &K::enabled),
                     field("position", &K::position), field("size", &K::size), field("holdMs", &K::holdMs));
}

constexpr auto record_spec(const SubtitleStyle*)
{
    using namespace kv::json;
    using S = SubtitleStyle;
    return record<S>("SubtitleStyle", Rule::Defaulted, field("style", &S::style), field("size", &S::size),
                     field("color", &S::color), field("outlineColor", &S::outlineColor),
                     field("outlineWidth", &S::outlineWidth), field("background", &S::background),
                     field("uppercase", &S::uppercase), field("y", &S::y), field("width", &S::width),
                     field("pop", &S::pop), field("highlight", &S::highlight));
}

constexpr auto record_spec(const Watermark*)
{
    using namespace kv::json;
    using W = Watermark;
    return record<W>("Watermark", Rule::Defaulted, field("enabled", &W::enabled), field("image", &W::image),
                     field("x", &W::x), field("y", &W::y), field("size", &W::size), field("opacity", &W::opacity));
}

constexpr auto record_spec(const Config*)
{
    using namespace kv::json;
    using C = Config;
    return record<C>("Config", Rule::Defaulted, field("crop", &C::crop), field("cursor", &C::cursor),
                     field("camera", &C::camera), field("styles", &C::styles), field("output", &C::output),
                     field("animations", &C::animations), field("audio", &C::audio),
                     field("keystrokes", &C::keystrokes), field("subtitles", &C::subtitles),
                     field("watermark", &C::watermark));
}

constexpr auto record_spec(const Project*)
{
    using namespace kv::json;
    using P = Project;
    return record<P>("Project", Rule::Defaulted, field("version", &P::version), field("id", &P::id),
                     field("name", &P::name), field("createdAt", &P::createdAt), field("media", &P::media),
                     field("scene", &P::scene), field("config", &P::config));
}

}  // namespace kv::project
