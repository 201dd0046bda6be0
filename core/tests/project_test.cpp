// The project document: defaults of every record, object and array forms,
// the messages of both readers, the written layouts, and a byte-exact round
// trip of a project with every key away from its default.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "project/project.h"

using namespace kv::project;
using kv::json::from_text;
using kv::json::from_value;
using kv::json::Value;

namespace {

template <class T>
T read_both(std::string_view text)
{
    auto a = from_text<T>(text);
    EXPECT_TRUE(a) << text << ": " << (a ? "" : a.error());
    auto v = kv::json::parse(text);
    EXPECT_TRUE(v) << text;
    auto b = from_value<T>(*v);
    EXPECT_TRUE(b) << text << ": " << (b ? "" : b.error());
    if (a && b) {
        EXPECT_EQ(*a, *b) << text;
    }
    return a ? *a : T{};
}

template <class T>
std::string text_error(std::string_view text)
{
    auto r = from_text<T>(text);
    return r ? std::string("(no error)") : r.error();
}

template <class T>
std::string value_error(std::string_view text)
{
    auto v = kv::json::parse(text);
    if (!v)
        return "(bad test text) " + v.error();
    auto r = from_value<T>(*v);
    return r ? std::string("(no error)") : r.error();
}

// Every key of every record away from its default, nullable keys set, lists
// with more than one element.
Project full_project()
{
    Project p;
    p.version = "1.2.3";
    p.id = "1a2b3c";
    p.name = "Démo \"quoted\"\ttab";
    p.createdAt = "2026-03-07 09.05.00";
    Media& m = p.media;
    m.screen = "s.mp4";
    m.camera = "camera.webm";
    m.input = "in.json";
    m.durationMs = 12345.678;
    m.width = 2560;
    m.height = 1440;
    m.bounds = {-1280, 12.5, 2560, 1440};
    m.cameraOffsetMs = -33.25;
    m.hasSystemAudio = true;
    m.hasMicrophone = true;
    m.mic = "mic.m4a";
    m.micOffsetMs = 41.5;

    Scene& s = p.scene;
    s.slices = {Slice{"a1", 10, 5000, 2, 0.5, true, true, true, true, Transition{"dissolve", 700}},
                Slice{"b2", 5000, 5000.5, 0.001, 0, false, false, false, true, std::nullopt}};
    s.zooms = {ZoomRegion{"z1", 2.5, ZoomKind::Manual, {0.25, 0.75}, true, 100, 2000, true, 300.0, 0.0},
               ZoomRegion{"z2", 1.1, ZoomKind::FollowCursor, {0.1, 0.2}, false, 3000, 4000, false, std::nullopt, 1.0}};
    s.music = MusicTrack{"music-1.mp3", "Old track", 250, 5000};
    s.musicClips = {MusicClip{"c1", "music-2.ogg", "Song", 1, 2, 3, 4, 5, 6}};
    Annotation an;
    an.id = "an1";
    an.kind = "arrow";
    an.space = "content";
    an.sourceStartMs = 1;
    an.sourceEndMs = 2;
    an.x = 0.1;
    an.y = 0.2;
    an.w = 0.31;
    an.h = 0.13;
    an.x2 = 0.7;
    an.y2 = 0.8;
    an.text = "line1\nline2";
    an.color = "#ff453a";
    an.fill = "";
    an.fontSize = 48;
    an.thickness = 6;
    an.strength = 0.65;
    an.anim = "pop";
    an.animMs = 300;
    s.annotations = {an, default_annotation()};
    CameraConfig cc;
    cc.hide = true;
    cc.mirror = false;
    cc.aspectRatio = 16.0 / 9.0;
    cc.sizeRatio = 0.45;
    cc.position = {0, 0.5};
    cc.paddingRatio = 1.25;
    cc.edgeFlush = true;
    cc.cornerRadiusRatio = 0.5;
    cc.zoomedScale = 0.4;
    cc.shadow = false;
    cc.border = true;
    cc.borderColor = "#123456";
    s.cameraLayouts = {CameraLayoutRegion{"l1", 1000, 5000, "side-right", cc},
                       CameraLayoutRegion{"l2", 3000, 4000, "camera", std::nullopt}};
    s.subtitles = {Subtitle{"t1", 0, 1500, "Hello world", {100, 420.5}}, Subtitle{"t2", 2000, 2500, "", {}}};

    Config& c = p.config;
    c.crop = {0.1, 0.05, 0.8, 0.9};
    c.cursor = CursorConfig{true, 34, "dot", true, 2000.0, 150.0, ClickEffect::Ripple, "#00ff00", "click.wav", 0.9, true};
    c.camera = cc;
    c.camera.borderColor = "";
    c.styles.paddingRatio = 0.05;
    c.styles.cornerRadius = 12;
    c.styles.shadow = {0.15, 30, 90, 10, false};
    c.styles.inset = {true, 8, "#ffffff", 0.25};
    c.styles.background = {"image", "aurora", "#111111", "#222222", "#333333", 90, "data:image/png;base64,AAAA", 4,
                           "bokeh"};
    c.styles.device = "laptop";
    c.output = {"9:16", 720, 30, "gif"};
    c.animations.mouseSpring = {200, 20, 2, false, 0.001};
    c.animations.screenSpring = {300, 25, 3, false, 0.01};
    c.animations.motionBlur = 0;
    c.animations.defaultZoom = 1.5;
    c.animations.follow = "edge";
    c.animations.easeInMs = 250;
    c.animations.easeOutMs = 0;
    c.animations.followSmoothMs = 600;
    c.animations.cursorSmoothMs = 0;
    c.animations.typingSmoothMs = 50;
    c.audio = {1, 0.8, 0.7, 0.25, true, true, true, "crisp", 0.9, true, "thock", 0.1, true, 0.05};
    c.keystrokes = {true, "top-center", 48, 2500};
    c.subtitles = {"classic", 46, "#eeeeee", "#111111", 0, "#000000b3", false, 0.5, 0.9, false, ""};
    c.watermark = {false, "data:image/png;base64,BBBB", 0.5, 1, 0.3, 0.05};
    return p;
}

const char* const kDefaultCompact =
    R"({"version":"1.0.0","id":"","name":"Untitled","createdAt":"",)"
    R"("media":{"screen":"screen.mp4","camera":null,"input":"input.json","durationMs":0.0,"width":1920,"height":1080,)"
    R"("bounds":{"x":0.0,"y":0.0,"width":1920.0,"height":1080.0},"cameraOffsetMs":0.0,"hasSystemAudio":false,)"
    R"("hasMicrophone":false,"mic":null,"micOffsetMs":0.0},)"
    R"("scene":{"slices":[],"zooms":[],"music":null,"musicClips":[],"annotations":[],"cameraLayouts":[],"subtitles":[]},)"
    R"("config":{"crop":{"x":0.0,"y":0.0,"width":1.0,"height":1.0},)"
    R"("cursor":{"hide":false,"size":28.0,"style":"macos","alwaysUsePointer":false,"hideNotMovingAfterMs":null,)"
    R"("loopPositionBeforeEndMs":null,"clickEffect":"none","clickEffectColor":"#ffffff","clickSound":null,)"
    R"("clickSoundVolume":0.25,"rotateWithVelocity":false},)"
    R"("camera":{"hide":false,"mirror":true,"aspectRatio":1.0,"sizeRatio":0.3,"position":{"x":1.0,"y":1.0},)"
    R"("paddingRatio":0.5,"edgeFlush":false,"cornerRadiusRatio":0.25,"zoomedScale":0.7,"shadow":true,"border":false,)"
    R"("borderColor":"#ffffff"},)"
    R"("styles":{"paddingRatio":0.02,"cornerRadius":16.0,)"
    R"("shadow":{"intensity":0.3,"distance":25.0,"angle":45.0,"blur":20.0,"directional":true},)"
    R"("inset":{"enabled":false,"size":6.0,"color":"#000000","alpha":0.5},)"
    R"("background":{"kind":"wallpaper","wallpaper":"sunset","color":"#4776e6","gradientFrom":"#4776e6",)"
    R"("gradientTo":"#8e54e9","gradientAngle":135.0,"image":null,"blur":0.0,"motion":"none"},"device":"none"},)"
    R"("output":{"aspectRatio":"auto","resolution":1080,"fps":60,"format":"mp4"},)"
    R"("animations":{"mouseSpring":{"stiffness":125.0,"damping":12.0,"mass":1.5,"clamp":true,"precision":0.0005},)"
    R"("screenSpring":{"stiffness":125.0,"damping":12.0,"mass":1.5,"clamp":true,"precision":0.0005},)"
    R"("motionBlur":1.0,"defaultZoom":2.0,"follow":"center","easeInMs":500.0,"easeOutMs":500.0,)"
    R"("followSmoothMs":450.0,"cursorSmoothMs":120.0,"typingSmoothMs":160.0},)"
    R"("audio":{"volume":0.5,"micVolume":1.0,"deviceVolume":1.0,"musicVolume":0.5,"muteMicrophone":false,)"
    R"("muteSystemAudio":false,"clickSounds":false,"clickStyle":"soft","clickVolume":0.6,"keySounds":false,)"
    R"("keyStyle":"mechanical","keyVolume":0.5,"duckMusic":false,"duckLevel":0.3},)"
    R"("keystrokes":{"enabled":false,"position":"bottom-center","size":30.0,"holdMs":1400.0},)"
    R"("subtitles":{"style":"tiktok","size":70.0,"color":"#ffffff","outlineColor":"#000000","outlineWidth":7.0,)"
    R"("background":"","uppercase":true,"y":0.8,"width":0.6,"pop":true,"highlight":"#ffe14a"},)"
    R"("watermark":{"enabled":true,"image":"","x":1.0,"y":0.0,"size":0.12,"opacity":0.7}}})";

std::string fixture(const char* name)
{
    std::ifstream f(std::string(KV_CORE_FIXTURES) + "/" + name, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

}  // namespace

TEST(ProjectDefaults, EmptyDocumentIsTheDefaultProject)
{
    EXPECT_EQ(write_project(default_project()), kDefaultCompact);
    for (const char* text : {"{}", "[]", " { } ", "{\"config\":{},\"scene\":[],\"media\":{}}"})
        EXPECT_EQ(read_both<Project>(text), default_project()) << text;
    EXPECT_EQ(*read_project_value(Value::object({})), default_project());
    EXPECT_EQ(*read_project_value(Value::array({})), default_project());
    EXPECT_EQ(default_project().config, default_config());
    EXPECT_EQ(default_config().styles, default_styles());
    EXPECT_EQ(default_styles().background, default_background());
    EXPECT_EQ(default_config().subtitles, default_subtitle_style());
    EXPECT_EQ(default_project().media, default_media());
}

TEST(ProjectDefaults, EveryRecordFromEmptyForms)
{
    // {} and [] read as the record's default, which the writers give in full.
    auto both = [](auto tag, const char* written) {
        using T = decltype(tag);
        EXPECT_EQ(read_both<T>("{}"), T{});
        EXPECT_EQ(read_both<T>("[]"), T{});
        EXPECT_EQ(kv::json::to_text(T{}), written);
    };
    both(Media{}, R"({"screen":"screen.mp4","camera":null,"input":"input.json","durationMs":0.0,"width":1920,)"
                  R"("height":1080,"bounds":{"x":0.0,"y":0.0,"width":1920.0,"height":1080.0},"cameraOffsetMs":0.0,)"
                  R"("hasSystemAudio":false,"hasMicrophone":false,"mic":null,"micOffsetMs":0.0})");
    both(Scene{}, R"({"slices":[],"zooms":[],"music":null,"musicClips":[],"annotations":[],"cameraLayouts":[],)"
                  R"("subtitles":[]})");
    both(Slice{}, R"({"id":"slice-0","sourceStartMs":0.0,"sourceEndMs":0.0,"timeScale":1.0,"volume":1.0,)"
                  R"("hideCursor":false,"disableSmoothMouse":false,"freeze":false,"ramp":false,"transition":null})");
    both(Transition{}, R"({"kind":"fade","durationMs":500.0})");
    both(ZoomRegion{}, R"({"id":"","zoom":2.0,"kind":"follow-cursor","manualTargetPoint":{"x":0.5,"y":0.5},)"
                       R"("isDisabled":false,"sourceStartMs":0.0,"sourceEndMs":0.0,"instant":false,"easeInMs":null,)"
                       R"("easeOutMs":null})");
    both(CameraLayoutRegion{},
         R"({"id":"","sourceStartMs":0.0,"sourceEndMs":0.0,"layout":"bubble","settings":null})");
    both(Annotation{}, R"({"id":"","kind":"text","space":"screen","sourceStartMs":0.0,"sourceEndMs":0.0,"x":0.5,)"
                       R"("y":0.5,"w":0.3,"h":0.12,"x2":0.6,"y2":0.6,"text":"Text","color":"#ffffff",)"
                       R"("fill":"#000000aa","fontSize":44.0,"thickness":5.0,"strength":0.6,"anim":"fade",)"
                       R"("animMs":250.0})");
    both(Subtitle{}, R"({"id":"","sourceStartMs":0.0,"sourceEndMs":0.0,"text":"","wordStarts":[]})");
    both(MusicTrack{}, R"({"file":"","name":"","offsetMs":0.0,"durationMs":0.0})");
    both(MusicClip{}, R"({"id":"","file":"","name":"","offsetMs":0.0,"inMs":0.0,"durMs":0.0,"fileDurMs":0.0,)"
                      R"("fadeInMs":0.0,"fadeOutMs":0.0})");
    both(KeystrokeConfig{}, R"({"enabled":false,"position":"bottom-center","size":30.0,"holdMs":1400.0})");
    both(Watermark{}, R"({"enabled":true,"image":"","x":1.0,"y":0.0,"size":0.12,"opacity":0.7})");
    both(Output{}, R"({"aspectRatio":"auto","resolution":1080,"fps":60,"format":"mp4"})");
    both(SpringConfig{}, R"({"stiffness":125.0,"damping":12.0,"mass":1.5,"clamp":true,"precision":0.0005})");
    both(Shadow{}, R"({"intensity":0.3,"distance":25.0,"angle":45.0,"blur":20.0,"directional":true})");
    both(Inset{}, R"({"enabled":false,"size":6.0,"color":"#000000","alpha":0.5})");
    // The larger configuration records appear whole in kDefaultCompact.
    for (const char* t : {"{}", "[]"}) {
        EXPECT_EQ(read_both<Config>(t), default_config());
        EXPECT_EQ(read_both<CursorConfig>(t), default_cursor_config());
        EXPECT_EQ(read_both<CameraConfig>(t), default_camera_config());
        EXPECT_EQ(read_both<Styles>(t), default_styles());
        EXPECT_EQ(read_both<Background>(t), default_background());
        EXPECT_EQ(read_both<Animations>(t), default_animations());
        EXPECT_EQ(read_both<AudioConfig>(t), default_audio_config());
        EXPECT_EQ(read_both<SubtitleStyle>(t), default_subtitle_style());
    }
    EXPECT_EQ(default_slice().id, "slice-0");
    EXPECT_EQ(default_camera_layout_region().layout, "bubble");
    EXPECT_EQ(default_annotation().fill, "#000000aa");
    EXPECT_EQ(default_watermark().enabled, true);
    EXPECT_EQ(default_output().fps, 60u);
    EXPECT_EQ(default_keystroke_config().holdMs, 1400.0);
    EXPECT_EQ(default_spring_config().precision, 0.0005);
}

TEST(ProjectRecords, PartialAndArrayForms)
{
    Project p = read_both<Project>(R"({"name":"N","media":{"camera":"camera.webm"}})");
    Project want;
    want.name = "N";
    want.media.camera = "camera.webm";
    EXPECT_EQ(p, want);

    EXPECT_EQ(read_both<Project>(R"(["v"])").version, "v");
    Slice sl = read_both<Slice>(R"(["a", 0, 1000])");
    Slice want_slice;
    want_slice.id = "a";
    want_slice.sourceEndMs = 1000;
    EXPECT_EQ(sl, want_slice);
    EXPECT_EQ(read_both<Slice>(R"({"transition":{}})").transition, Transition{});
    EXPECT_EQ(read_both<Slice>(R"({"transition":null})").transition, std::nullopt);
    EXPECT_EQ(read_both<Slice>(R"({"transition":["zoom"]})").transition, (Transition{"zoom", 500}));

    ZoomRegion z = read_both<ZoomRegion>(R"({"kind":{"manual":null},"easeInMs":null,"easeOutMs":0,"Zoom":9})");
    EXPECT_EQ(z.kind, ZoomKind::Manual);
    EXPECT_EQ(z.zoom, 2.0);
    EXPECT_FALSE(z.easeInMs);
    EXPECT_EQ(z.easeOutMs, 0.0);
    EXPECT_EQ(kv::json::to_text(z).find(R"("kind":"manual")") != std::string::npos, true);

    CameraLayoutRegion l = read_both<CameraLayoutRegion>(R"({"settings":{},"layout":"weird"})");
    EXPECT_EQ(l.settings, CameraConfig{});
    EXPECT_EQ(l.layout, "weird");

    Annotation a = read_both<Annotation>(R"(["id7", "arrow"])");
    EXPECT_EQ(a.id, "id7");
    EXPECT_EQ(a.kind, "arrow");
    EXPECT_EQ(a.text, "Text");
    Annotation b = read_both<Annotation>(R"({"X":0.9,"x":1,"fill":""})");
    EXPECT_EQ(b.x, 1.0);
    EXPECT_EQ(b.fill, "");
    EXPECT_NE(kv::json::to_text(b).find(R"("x":1.0,"y":0.5)"), std::string::npos);

    Subtitle sub = read_both<Subtitle>(R"({"id":"s","wordStarts":[100,420]})");
    EXPECT_EQ(sub.wordStarts, (std::vector<double>{100, 420}));
    EXPECT_NE(kv::json::to_text(sub).find(R"("wordStarts":[100.0,420.0])"), std::string::npos);

    EXPECT_TRUE(read_both<KeystrokeConfig>("[true]").enabled);
    Watermark w = read_both<Watermark>(R"({"image":"data:image/png;base64,iVBOR"})");
    EXPECT_TRUE(w.enabled);
    EXPECT_EQ(w.size, 0.12);

    Config crop_only = read_both<Config>(R"([{"x":0.1,"y":0,"width":0.8,"height":1}])");
    Config want_crop;
    want_crop.crop = {0.1, 0, 0.8, 1};
    EXPECT_EQ(crop_only, want_crop);
    EXPECT_EQ(read_both<CursorConfig>(R"({"size":40})").style, "macos");
    EXPECT_EQ(read_both<CursorConfig>(R"({"clickEffect":{"ripple":null}})").clickEffect, ClickEffect::Ripple);
    EXPECT_EQ(read_both<CursorConfig>(R"({"hideNotMovingAfterMs":2000})").hideNotMovingAfterMs, 2000.0);
    EXPECT_EQ(read_both<CameraConfig>(R"({"position":[0,1]})").position, (Point{0, 1}));
    EXPECT_TRUE(read_both<CameraConfig>(R"({"mirror":false})").shadow);
    Output o = read_both<Output>(R"(["9:16"])");
    EXPECT_EQ(o, (Output{"9:16", 1080, 60, "mp4"}));
    EXPECT_NE(kv::json::to_text(read_both<Output>(R"({"resolution":720})")).find(R"("resolution":720,)"),
              std::string::npos);
    Animations an = read_both<Animations>(R"({"mouseSpring":[200,20],"follow":"Edge"})");
    EXPECT_EQ(an.mouseSpring, (SpringConfig{200, 20, 1.5, true, 0.0005}));
    EXPECT_EQ(an.screenSpring, SpringConfig{});
    EXPECT_EQ(an.follow, "Edge");
    EXPECT_EQ(read_both<Styles>("[0.05]").paddingRatio, 0.05);
    EXPECT_EQ(read_both<Styles>("[0.05]").shadow, Shadow{});
    EXPECT_EQ(read_both<Shadow>("[0.5]"), (Shadow{0.5, 25, 45, 20, true}));
    Background bg = read_both<Background>(R"({"kind":"gradient","image":null})");
    EXPECT_EQ(bg.gradientFrom, "#4776e6");
    EXPECT_FALSE(bg.image);
    EXPECT_EQ(read_both<AudioConfig>("[1.0]").volume, 1.0);
    EXPECT_EQ(read_both<AudioConfig>("[1.0]").keyStyle, "mechanical");
    EXPECT_EQ(read_both<Scene>(R"({"music":null,"slices":[{}]})").slices, std::vector<Slice>{Slice{}});
    EXPECT_EQ(read_both<MusicClip>(R"({"id":"m","durMs":5})").fadeOutMs, 0.0);
}

TEST(ProjectRecords, TextReaderMessages)
{
    struct Case {
        std::string text;
        const char* message;
    } cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {R"({"media":{"width":1280.5}})", "invalid type: floating point `1280.5`, expected u32 at line 1 column 24"},
        {R"({"media":null})", "invalid type: null, expected struct Media at line 1 column 13"},
        {"{\n  \"media\": {\n    \"bounds\": {\"x\": 0, \"y\": 0, \"width\": 10}\n  }\n}",
         "missing field `height` at line 3 column 43"},
        {R"({"scene":{"slices":null}})", "invalid type: null, expected a sequence at line 1 column 23"},
        {R"({"scene":{"slices":[{},3]}})", "invalid type: integer `3`, expected struct Slice at line 1 column 24"},
        {R"({"scene":{"slices":[["a",2,3,4,5,false,false,false,false,null,11]]}})",
         "trailing characters at line 1 column 63"},
        {R"({"scene":{"slices":[],"slices":[]}})", "duplicate field `slices` at line 1 column 30"},
        {R"({"scene":{"zooms":[{"manualTargetPoint":{}}]}})", "missing field `x` at line 1 column 42"},
        {R"({"scene":{"zooms":[{"kind":"Manual"}]}})",
         "unknown variant `Manual`, expected `follow-cursor` or `manual` at line 1 column 35"},
        {R"({"scene":{"musicClips":null}})", "invalid type: null, expected a sequence at line 1 column 27"},
        {R"({"scene":{"annotations":[{"id":"a","id":"a"}]}})", "duplicate field `id` at line 1 column 39"},
        {R"({"scene":{"subtitles":[{"wordStarts":["a"]}]}})",
         "invalid type: string \"a\", expected f64 at line 1 column 41"},
        {R"({"config":{"crop":{"x":0.1}}})", "missing field `y` at line 1 column 27"},
        {R"({"config":{"crop":null}})", "invalid type: null, expected struct Rect at line 1 column 22"},
        {R"({"config":{"cursor":{"clickEffect":"Circle"}}})",
         "unknown variant `Circle`, expected one of `none`, `circle`, `ripple` at line 1 column 43"},
        {R"({"config":{"cursor":{"clickEffect":5}}})", "expected value at line 1 column 36"},
        {R"({"config":{"cursor":{"hide":true,"hide":false}}})", "duplicate field `hide` at line 1 column 39"},
        {R"({"config":{"output":{"resolution":1080.0}}})",
         "invalid type: floating point `1080.0`, expected u32 at line 1 column 40"},
        {R"({"config":{"output":{"fps":-1}}})", "invalid value: integer `-1`, expected u32 at line 1 column 29"},
        {R"({"config":{"camera":{"position":{"x":0}}}})", "missing field `y` at line 1 column 39"},
        {R"({"config":{"styles":{"shadow":null}}})", "invalid type: null, expected struct Shadow at line 1 column 34"},
        {R"({"config":{"styles":{"device":"a","device":"b"}}})", "duplicate field `device` at line 1 column 42"},
        {R"({"config":{"animations":{"mouseSpring":null}}})",
         "invalid type: null, expected struct SpringConfig at line 1 column 43"},
        {R"({"config":{"audio":[1,1,1,1,false,false,false,"",1,false,"",1,false,1,0]}})",
         "trailing characters at line 1 column 71"},
        {R"({"config":{"subtitles":{"uppercase":1}}})", "invalid type: integer `1`, expected a boolean at line 1 column 37"},
        {R"({"config":{"watermark":{"x":null}}})", "invalid type: null, expected f64 at line 1 column 32"},
        {"{} x", "trailing characters at line 1 column 4"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(text_error<Project>(c.text), c.message) << c.text;
    EXPECT_EQ(parse_project("null").error(), "invalid type: null, expected struct Project at line 1 column 4");
}

TEST(ProjectRecords, ValueReaderMessages)
{
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"null", "invalid type: null, expected struct Project"},
        {R"(["1","","","",{},{},{},8])", "invalid length 8, expected fewer elements in array"},
        {R"({"version":1,"scene":5})", "invalid type: integer `5`, expected struct Scene"},
        {R"({"media":{"width":1920.0}})", "invalid type: floating point `1920.0`, expected u32"},
        {R"({"media":{"width":-1}})", "invalid value: integer `-1`, expected u32"},
        {R"({"media":{"width":4294967296}})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"media":{"camera":5}})", "invalid type: integer `5`, expected a string"},
        {R"({"media":{"bounds":[1,2,3]}})", "invalid length 3, expected struct Rect with 4 elements"},
        {R"({"media":{"bounds":[1,true]}})", "invalid type: boolean `true`, expected f64"},
        {R"({"scene":{"zooms":[{"kind":["manual"]}]}})", "invalid type: sequence, expected string or map"},
        {R"({"scene":{"zooms":[{"kind":{}}]}})", "invalid value: map, expected map with a single key"},
        {R"({"scene":{"zooms":[{"kind":{"manual":1}}]}})", "invalid type: integer `1`, expected unit"},
        {R"({"scene":{"slices":[{},3]}})", "invalid type: integer `3`, expected struct Slice"},
        {R"({"scene":{"slices":[{"hideCursor":1}]}})", "invalid type: integer `1`, expected a boolean"},
        {R"({"scene":{"slices":[{"volume":true}]}})", "invalid type: boolean `true`, expected f64"},
        {R"({"config":{"cursor":{"clickEffect":null}}})", "invalid type: null, expected string or map"},
        {R"({"config":{"cursor":{"clickEffect":"Ripple"}}})",
         "unknown variant `Ripple`, expected one of `none`, `circle`, `ripple`"},
        {R"({"config":{"audio":5,"watermark":5}})", "invalid type: integer `5`, expected struct AudioConfig"},
        {R"({"config":[[0,0,1,1],{},{},{},{},{},{},{},{},{},{}]})", "invalid length 11, expected fewer elements in array"},
        {R"({"config":{"camera":{"position":[1]}}})", "invalid length 1, expected struct Point with 2 elements"},
        {R"({"config":{"crop":{"x":0,"y":0,"width":1}}})", "missing field `height`"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(value_error<Project>(c.text), c.message) << c.text;

    // The named readers give the same results as the generic one.
    auto v = kv::json::parse(R"({"id":"x","kind":"manual"})");
    EXPECT_EQ(read_zoom_region_value(*v)->kind, ZoomKind::Manual);
    EXPECT_EQ(read_slice_value(*v)->id, "x");
    EXPECT_EQ(read_slice_value(Value::array({Value::string("a"), Value::u64(1), Value::u64(2), Value::u64(1),
                                             Value::u64(1), Value::boolean(false), Value::boolean(false),
                                             Value::boolean(false), Value::boolean(false), Value(), Value()}))
                  .error(),
              "invalid length 11, expected fewer elements in array");
    EXPECT_EQ(read_click_effect_value(Value::string("circle")).value(), ClickEffect::Circle);
    EXPECT_EQ(read_annotation_list_value(*kv::json::parse(R"([{},{"id":1}])")).error(),
              "invalid type: integer `1`, expected a string");
    EXPECT_EQ(read_subtitle_list_value(*kv::json::parse(R"([{"wordStarts":null}])")).error(),
              "invalid type: null, expected a sequence");
    EXPECT_EQ(read_music_clip_list_value(*kv::json::parse(R"([{},[]])"))->size(), 2u);
    EXPECT_EQ(read_camera_layout_region_value(Value::string("x")).error(),
              "invalid type: string \"x\", expected struct CameraLayoutRegion");
    EXPECT_EQ(read_styles_value(Value()).error(), "invalid type: null, expected struct Styles");
    EXPECT_EQ(read_rect_value(*kv::json::parse("[1,2,3,4,5]")).error(),
              "invalid length 5, expected fewer elements in array");
}

TEST(ProjectWrite, IndentedLayout)
{
    std::string text = write_project_indented(default_project());
    EXPECT_EQ(text.rfind("{\n  \"version\": \"1.0.0\",\n  \"id\": \"\",\n  \"name\": \"Untitled\",\n"
                         "  \"createdAt\": \"\",\n  \"media\": {\n    \"screen\": \"screen.mp4\",\n",
                         0),
              0u);
    EXPECT_NE(text.find("\n  \"scene\": {\n    \"slices\": [],\n    \"zooms\": [],\n    \"music\": null,\n"),
              std::string::npos);
    EXPECT_NE(text.find("\n  \"config\": {\n    \"crop\": {\n      \"x\": 0.0,\n"), std::string::npos);
    EXPECT_NE(text.find("\n    \"styles\": {\n      \"paddingRatio\": 0.02,\n      \"cornerRadius\": 16.0,\n"
                        "      \"shadow\": {\n        \"intensity\": 0.3,"),
              std::string::npos);
    std::string tail = "      \"opacity\": 0.7\n    }\n  }\n}";
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    // Read back and written again: the same bytes.
    EXPECT_EQ(write_project_indented(*parse_project(text)), text);
}

TEST(ProjectWrite, FullProjectRoundTrip)
{
    Project p = full_project();
    std::string indented = write_project_indented(p);
    std::string compact = write_project(p);

    auto back = parse_project(indented);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, p);
    EXPECT_EQ(write_project_indented(*back), indented);
    auto from_compact = parse_project(compact);
    ASSERT_TRUE(from_compact) << from_compact.error();
    EXPECT_EQ(*from_compact, p);
    auto v = kv::json::parse(compact);
    ASSERT_TRUE(v);
    auto from_val = read_project_value(*v);
    ASSERT_TRUE(from_val) << from_val.error();
    EXPECT_EQ(*from_val, p);
    EXPECT_EQ(write_project(*from_val), compact);

    // The stored fixture is this project's project.json, byte for byte.
    if (std::getenv("KV_UPDATE_FIXTURES"))
        std::ofstream(std::string(KV_CORE_FIXTURES) + "/project_full.json", std::ios::binary) << indented;
    std::string stored = fixture("project_full.json");
    ASSERT_FALSE(stored.empty());
    EXPECT_EQ(indented, stored);
    auto stored_back = parse_project(stored);
    ASSERT_TRUE(stored_back) << stored_back.error();
    EXPECT_EQ(write_project_indented(*stored_back), stored);
    EXPECT_NE(p, default_project());
}

TEST(ProjectWrite, RefusesNonFiniteNumbers)
{
    Project p = full_project();
    ASSERT_TRUE(write_project_file(p));
    EXPECT_EQ(*write_project_file(p), write_project_indented(p));

    p.scene.zooms[1].easeInMs = NAN;
    EXPECT_EQ(write_project_file(p).error(), "cannot save the project: `scene.zooms[1].easeInMs` is not a finite number");
    p.scene.zooms[1].easeInMs.reset();
    p.config.animations.easeOutMs = INFINITY;
    EXPECT_EQ(write_project_file(p).error(),
              "cannot save the project: `config.animations.easeOutMs` is not a finite number");
    // Command results still write null, which then does not read back.
    std::string compact = write_project(p);
    EXPECT_NE(compact.find(R"("easeOutMs":null)"), std::string::npos);
    EXPECT_EQ(parse_project(compact).error().rfind("invalid type: null, expected f64 at line 1 column ", 0), 0u);
}

TEST(ProjectWrite, LargeDataUrlsTravelUnchanged)
{
    Project p;
    std::string url = "data:image/png;base64,";
    for (int i = 0; url.size() < 6 * 1024 * 1024; ++i)
        url += static_cast<char>("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[i * 7 % 64]);
    p.config.watermark.image = url;
    p.config.styles.background.image = url + "==";
    auto back = parse_project(write_project_file(p).value());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, p);
    auto v = kv::json::parse(write_project(p));
    ASSERT_TRUE(v);
    EXPECT_EQ(*read_project_value(*v), p);
}
