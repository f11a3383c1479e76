/*
 * Holds the two-language text table and turns keys, or finished texts, into what the interface
 * shows. The rows are copied and sorted at compile time, and a key is found by binary search in
 * that copy; tr picks the language at the moment of the call. A Msg keeps a key with its arguments
 * instead of a finished string, so render gives the language then in force. Msg::from_text goes
 * the other way, from a finished text back to its key, and msg_of and sys_error produce Msg values
 * so that error texts can follow a language switch too.
 */
#include "desktop/src/rules/i18n.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <iterator>

namespace tavorin_desktop::i18n {

// Atomic, so that one thread can store a new choice while others load it without a data race. It
// starts out false.
std::atomic<bool> EN{false};

namespace {

// The table, one block per key prefix (the page or area a text belongs to). Order
// inside the source does not matter: the lookup works on a copy sorted at compile
// time, and the build fails on a duplicate key or a malformed one.
//
// Texts are the product's own and are shown exactly as written here (full-width
// punctuation, spacing and the brand word included). Both texts of a key carry the
// same set of {placeholder} names; callers pass exactly those names to trf.
// clang-format off
constexpr Row kRows[] = {
    // account: Account page and the sidebar's account footer.
    {"account.err", "账户操作失败", "Account action failed"},
    {"account.footer.signin", "点此登录", "Sign in"},
    {"account.footer.signin_hint", "登录后解锁全部本地能力", "Unlock every on-device feature"},
    {"account.loading", "正在载入账号…", "Loading account…"},
    {"account.logout", "退出登录", "Sign out"},
    {"account.offline_notice",
     "云端信息暂不可用（离线或登录已过期）",
     "Account info unavailable (offline or session expired)"},
    {"account.subtitle",
     "你的账号与登录状态 · 内容全程留在本机",
     "Your account and sign-in · your content stays on this device"},
    {"account.title", "账号中心", "Account"},

    // app: Application-wide placeholders, fallbacks and file dialog titles.
    {"app.dialog.open_dir", "选择文件夹", "Choose a Folder"},
    {"app.dialog.open_file", "选择文件", "Choose a File"},
    {"app.dialog.open_files", "选择文件", "Choose Files"},
    {"app.dialog.save", "存储为", "Save As"},
    // file picks: the type lists of the choosers.
    {"app.dialog.filter.all", "所有文件", "All files"},
    {"app.dialog.filter.images", "图片", "Images"},
    {"app.dialog.filter.media", "音频和视频", "Audio and video"},
    {"app.dialog.filter.models", "模型文件（GGUF）", "Model files (GGUF)"},
    {"app.dialog.filter.subtitles", "字幕（SRT）", "Subtitles (SRT)"},
    {"app.file_fallback", "文件", "file"},
    {"app.placeholder.chat", "说点什么…", "Say something…"},
    {"app.placeholder.search", "输入关键词，语义检索…", "Type a keyword for semantic search…"},
    {"app.placeholder.translate", "输入要翻译的文字…", "Enter text to translate…"},
    // app.unreadable: Start-up notice about a settings file that could not be read.
    {"app.unreadable.dismiss", "知道了", "OK"},
    {"app.unreadable.engine_config",
     "无法读取引擎设置 {path}，引擎使用端口 {port}。",
     "The engine settings {path} could not be read; the engine uses port {port}."},
    {"app.unreadable.prefs_kept",
     "无法完整读取偏好设置 {path}，已原样保留一份：{copy}。读不出的设置使用默认值。",
     "Your preferences {path} could not be read in full. A copy was kept as {copy}; the settings that could not be read use their defaults."},
    {"app.unreadable.prefs_not_kept",
     "无法读取偏好设置 {path}，也无法保留副本：正在使用默认值，本次的更改不会保存。",
     "Your preferences {path} could not be read, nor could a copy be kept: defaults are in use, and changes are not saved this time."},
    {"app.unreadable.source",
     "无法读取 {file}：没有读取它的权限，未做任何处理。",
     "Can't read {file}: you don't have permission to read it. Nothing was done."},

    // bench: Speed-test dialog: metrics, task names, actions and its error texts.
    {"bench.close", "关闭", "Close"},
    {"bench.copied", "已复制", "Copied"},
    {"bench.copy", "复制结果", "Copy"},
    {"bench.export", "导出结果", "Export"},
    {"bench.err.export_silent", "导出跑分结果失败（引擎没说原因）",
     "Couldn't export the speed-test result (the engine gave no reason)"},
    {"bench.err.no_cli", "调不起引擎命令行：{e}", "Couldn't run the engine command: {e}"},
    {"bench.err.no_path", "引擎没说文件落在哪", "The engine didn't say where it saved the file"},
    {"bench.err.no_text", "引擎端出的导出结果里没有正文", "The engine's export had no text in it"},
    {"bench.err.unreadable", "读不懂引擎端出的导出结果：{e}", "Couldn't read the engine's export: {e}"},
    {"bench.failed_unknown",
     "测速没跑完，日志里也没留下原因",
     "The speed test did not finish and left no reason in the log"},
    {"bench.m.audio_min", "每分钟音频", "Per audio minute"},
    {"bench.m.decode", "生成速度", "Decode"},
    {"bench.m.item", "每条耗时", "Per item"},
    {"bench.m.items", "吞吐", "Throughput"},
    {"bench.m.load", "加载", "Load"},
    {"bench.m.output", "出字速度", "Output speed"},
    {"bench.m.page", "每页耗时", "Per page"},
    {"bench.m.peak", "峰值内存", "Peak memory"},
    {"bench.m.realtime", "速度", "Speed"},
    {"bench.m.ttft", "首字延迟", "First token"},
    {"bench.menu", "测速", "Speed test"},
    {"bench.no_record",
     "这次跑分没留下可引用的记录，复制/导出用不了（升级引擎后重跑一次即可）",
     "This run left no referencable record; copy/export is unavailable (re-run after upgrading the engine)"},
    {"bench.no_result", "这次没测出数", "No numbers this time"},
    {"bench.not_applicable", "不适用（测的是远端服务）", "n/a (remote service)"},
    {"bench.rerun", "再跑一次", "Run again"},
    {"bench.running_hint",
     "正在这台机器上实测…要先把模型载进内存，几十秒",
     "Measuring on this machine… loading the model first, takes ~a minute"},
    {"bench.stop", "停止", "Stop"},
    {"bench.task.asr", "语音识别", "Speech"},
    {"bench.task.chat", "对话生成", "Chat"},
    {"bench.task.embed", "嵌入检索", "Embedding"},
    {"bench.task.ocr", "文档识别", "OCR"},
    {"bench.task.translate", "翻译", "Translation"},
    {"bench.title", "测速结果", "Speed test"},
    {"bench.unmeasured", "未测出", "not measured"},

    // brand: Product name and tagline (window title, tray tooltip).
    {"brand.name", "tavorin模型", "quorvex"},
    {"brand.subtitle", "— 你的 AI 模型引擎", "— Your AI model engine"},
    {"brand.tagline", "你的 AI 模型引擎", "Your AI model engine"},

    // cap: Texts shared by the capability pages.
    {"cap.badge.on_device", "🔒 本机", "🔒 On-device"},
    {"cap.cpu_slow_hint",
     "本机以 CPU 运行，生成较慢属正常；想更快可在模型库换更小的模型。",
     "Running on CPU — slower generation is normal; switch to a smaller model in the library for more speed."},
    {"cap.ctx.copy", "复制", "Copy"},
    {"cap.file.chosen", "已选 · {name}", "Chosen · {name}"},
    {"cap.on_device_inference", "本地推理", "on-device"},
    {"cap.search.busy", "检索中…", "Searching…"},
    {"cap.switching_to", "正在切换到 {model}…", "Switching to {model}…"},
    {"cap.transform.clear", "清空", "Clear"},

    // cap.asr: Transcription page, and the speaker labels of exported subtitles.
    {"cap.asr.audio.bad_path", "音频路径含非法字符（需 UTF-8）", "The audio file's path isn't valid UTF-8"},
    {"cap.asr.audio.cannot_open", "打开音频文件失败: {e}", "Couldn't open the audio file: {e}"},
    {"cap.asr.audio.damaged", "音频解码失败（文件可能损坏）: {e}", "Couldn't decode the audio (the file may be damaged): {e}"},
    {"cap.asr.audio.decode_failed", "音频解码失败: {e}", "Couldn't decode the audio: {e}"},
    {"cap.asr.audio.empty", "音频为空", "The audio file is empty"},
    {"cap.asr.audio.midway", "音频解码中途失败（文件可能损坏或截断）",
     "Audio decoding failed part-way (the file may be damaged or cut short)"},
    {"cap.asr.audio.no_container", "无法识别音频容器（m4a/aac）: {e}", "Unrecognised audio container (m4a/aac): {e}"},
    {"cap.asr.audio.no_rate", "音频缺少采样率信息（无法解码）", "The audio has no sample rate (can't decode it)"},
    {"cap.asr.audio.no_samples", "音频解码后无数据", "The audio decoded to nothing"},
    {"cap.asr.audio.no_track", "文件内未找到音频轨", "No audio track in the file"},
    {"cap.asr.audio.open_failed", "音频解码失败（支持 wav/mp3/flac/m4a/aac）",
     "Couldn't decode the audio (wav/mp3/flac/m4a/aac are supported)"},
    {"cap.asr.audio.temp_create", "建音频解码临时文件失败: {e}", "Couldn't create the temporary audio file: {e}"},
    {"cap.asr.audio.temp_write", "写音频临时文件失败: {e}", "Couldn't write the temporary audio file: {e}"},
    {"cap.asr.audio.too_big", "音频文件过大（>2 GB），本机不解码", "The audio file is over 2 GB; it isn't decoded on this device"},
    {"cap.asr.audio.too_long", "音频过长（超 3 小时），本机不解码", "The audio is over 3 hours; it isn't decoded on this device"},
    {"cap.asr.audio.too_long_wav", "音频过长（超 WAV 4GB 上限），本机不解码",
     "The audio is past the 4 GB WAV limit; it isn't decoded on this device"},
    {"cap.asr.audio.unreadable", "无法读取音频文件: {e}", "Can't read the audio file: {e}"},
    {"cap.asr.audio.unsupported_codec", "不支持的音频编码（本机仅 AAC-LC / ALAC）: {e}",
     "Unsupported audio codec (AAC-LC and ALAC only): {e}"},
    {"cap.asr.btn", "＋ 选择音频文件", "＋ Choose audio file"},
    {"cap.asr.busy", "转写中…", "Transcribing…"},
    {"cap.asr.busy_n", "转写中…（已转 {n} 段）", "Transcribing… ({n} done)"},
    {"cap.asr.diar_degraded",
     "这次没能区分说话人（转写结果不受影响）",
     "Couldn't tell speakers apart this time (the transcript is unaffected)"},
    {"cap.asr.empty", "选个音频文件，转写结果会出现在这里", "Choose an audio file; the transcript appears here"},
    {"cap.asr.err", "转写失败", "Transcription failed"},
    {"cap.asr.err_partial", "转写中途出错（已保留部分结果）", "Transcription hit an error (partial result kept)"},
    {"cap.asr.export_srt", "导出字幕", "Export subtitles"},
    {"cap.asr.export_failed", "字幕没能保存到 {path}（{e}）", "Couldn't save the subtitles to {path} ({e})"},
    {"cap.asr.drop_hint", "也可以把音频或视频文件拖到这里", "or drop an audio or video file here"},
    {"cap.asr.midway_notice", "⚠ 音频解码中途失败，以上为有效前缀。",
     "⚠ Audio decoding failed part-way; the transcript above is what could be read."},
    {"cap.asr.speaker_n", "说话人 {n}", "Speaker {n}"},
    {"cap.asr.stopped", "已停止，仅部分结果：{name}", "Stopped, partial transcript: {name}"},
    {"cap.asr.speaker_unknown", "说话人", "Speaker"},

    // cap.blurb: Short blurbs under the capability tabs.
    {"cap.blurb.asr", "本地推理", "on-device"},
    {"cap.blurb.chat", "本地推理", "on-device"},
    {"cap.blurb.code", "本地推理", "on-device"},
    {"cap.blurb.ocr", "本地推理", "on-device"},
    {"cap.blurb.search", "本地向量", "on-device vectors"},
    {"cap.blurb.translate", "多语种 · 本地推理", "Many languages · on-device"},

    // cap.btn: Buttons of the capability work areas.
    {"cap.btn.copied", "已复制", "Copied"},
    {"cap.btn.copy", "复制", "Copy"},
    {"cap.btn.search", "检索", "Search"},
    {"cap.btn.send", "发送", "Send"},
    {"cap.btn.stop", "停止", "Stop"},
    {"cap.btn.translate", "翻译", "Translate"},

    // cap.chat: Chat answers: reasoning, truncation and the continue prompt.
    {"cap.chat.continue", "继续生成", "Continue"},
    {"cap.chat.continue_prompt",
     "请接着上面未写完的内容继续，不要重复已经写过的部分。",
     "Continue from where the previous answer was cut off; do not repeat what you already wrote."},
    {"cap.chat.empty", "全程本机对话，说点什么开始吧。", "On-device chat — say something to start."},
    {"cap.chat.reasoning", "思考过程", "Reasoning"},
    {"cap.chat.thinking", "思考中…", "Thinking…"},
    {"cap.chat.truncated",
     "⚠ 回复因长度上限被截断，可点「继续生成」接着写。",
     "⚠ Response cut off at the length limit — click \"Continue\" to keep going."},

    // cap.convo: Conversation panes and their history list.
    {"cap.convo.clear", "清空", "Clear"},
    {"cap.convo.copy_msg", "复制", "Copy"},
    {"cap.convo.history", "历史", "History"},
    {"cap.convo.history_empty", "暂无历史对话", "No past chats"},
    // cap.convo.history_*: A history database that cannot be written or read.
    {"cap.convo.history_readonly",
     "历史库 {path} 只能读取：可以查看已有的对话，新的对话不会保存。",
     "The history {path} is read-only: past chats can be opened, new turns are not saved."},
    {"cap.convo.history_unreadable",
     "无法读取历史库 {path}：文件保持原样，新的对话不会保存。",
     "The history {path} cannot be read: the file is left as it is, and new turns are not saved."},
    {"cap.convo.new", "新建对话", "New chat"},
    {"cap.convo.tip_delete", "删除此对话", "Delete this conversation"},

    // cap.degraded: Notice shown while the engine runs degraded.
    {"cap.degraded.msg",
     "引擎在本机反复崩溃或无响应，已降级自愈并暂停出问题模型的自动加载（其它能力仍可用）。可重启引擎恢复。",
     "The engine repeatedly crashed or stopped responding on this machine; it has self-degraded and paused auto-loading the failing model (other capabilities still work). Restart the engine to recover."},
    {"cap.degraded.restart", "重启引擎", "Restart engine"},
    {"cap.degraded.restart_err", "重启引擎失败", "Failed to restart engine"},
    {"cap.degraded.restarting", "重启中…", "Restarting…"},
    {"cap.degraded.unresponsive",
     "引擎没有响应（可能已停住或卡死），正在进行的请求已结束。重启引擎后即可继续。",
     "The engine stopped responding (it may be paused or stuck), so the running request ended. Restart the engine to continue."},

    // cap.model_gate: Model gate: a capability without a downloaded model.
    {"cap.model_gate.body",
     "首次使用需把 {model} 下载到本机后才能运行，是否现在下载？",
     "First use requires downloading {model} to this device. Download now?"},
    {"cap.model_gate.cancel", "取消", "Cancel"},
    {"cap.model_gate.download", "下载", "Download"},
    {"cap.model_gate.downloading", "正在下载 {model}…", "Downloading {model}…"},
    {"cap.model_gate.failed", "{model} 下载失败：{e}", "{model} could not be downloaded: {e}"},
    {"cap.model_gate.failed_plain", "{model} 下载失败", "{model} could not be downloaded"},
    {"cap.model_gate.downloading_pct",
     "正在下载 {model}… {pct}% · {speed} MB/s",
     "Downloading {model}… {pct}% · {speed} MB/s"},
    {"cap.model_gate.none", "目前没有可下载的模型：请先启动引擎，或在模型页添加模型。",
     "No model is on offer for it yet: start the engine, or add one on the models page."},
    {"cap.model_gate.title", "「{cap}」需要先下载模型", "\"{cap}\" needs a model first"},
    {"cap.model_gate.verifying", "正在校验 {model}…", "Verifying {model}…"},

    // cap.name: Capability names (tabs, tray menu, model menus).
    {"cap.name.asr", "转录", "Transcribe"},
    {"cap.name.chat", "对话", "Chat"},
    {"cap.name.code", "编程", "Code"},
    {"cap.name.ocr", "OCR", "OCR"},
    {"cap.name.search", "检索", "Search"},
    {"cap.name.translate", "翻译", "Translate"},

    // cap.ocr: OCR page.
    {"cap.ocr.btn", "＋ 选择图片", "＋ Choose image"},
    {"cap.ocr.busy", "识别中…（首次加载模型可能较慢）", "Recognizing… (first model load can be slow)"},
    {"cap.ocr.empty", "选张图片，识别文本会出现在这里", "Choose an image; the text appears here"},
    {"cap.ocr.not_image",
     "请选择图片（png / jpg / webp 等常见格式）",
     "Please choose an image (png / jpg / webp, etc.)"},

    // cap.readout: Timing readout under an answer.
    {"cap.readout.load", "加载 {v}s", "load {v}s"},
    {"cap.readout.throughput", "处理 {v} tok/s", "{v} tok/s processed"},
    {"cap.readout.tps", "{v} tok/s（出字）", "{v} tok/s (writing)"},
    {"cap.readout.tps_e2e", "{v} tok/s（含读入）", "{v} tok/s (incl. read-in)"},
    {"cap.readout.ttft", "首字 {v}s", "first token {v}s"},

    // cap.sched: Engine scheduler status line: what the engine is busy with.
    {"cap.sched.ab.asr", "转写", "transcription"},
    {"cap.sched.ab.chat", "对话", "chat"},
    {"cap.sched.ab.diarize", "说话人分离", "diarization"},
    {"cap.sched.ab.embed", "检索", "search"},
    {"cap.sched.ab.ocr", "文档识别", "OCR"},
    {"cap.sched.ab.other", "其它任务", "another task"},
    {"cap.sched.diarizing",
     "正在区分说话人…（转写已完成，说话人要按整段跑，长音频需要几分钟）",
     "Telling speakers apart… (transcript is done; this runs over the whole file and takes a few minutes for long audio)"},
    {"cap.sched.loading_to",
     "正在切换到 {model}…（多 GB 模型加载中，请稍候）",
     "Switching to {model}… (loading a multi-GB model)"},
    {"cap.sched.other_busy", "引擎正忙于{cap}，排队中…", "Engine busy with {cap}; queued…"},
    {"cap.sched.queue_n", "第 {n} 个", "#{n} in queue"},

    // cap.subtitle: Capability page subtitles.
    {"cap.subtitle.asr",
     "音频转文字，断网也能用——内容留在本机",
     "Audio to text, works offline — content stays on this device"},
    {"cap.subtitle.chat", "本机对话——私密，不上传任何内容", "On-device chat — private, nothing uploaded"},
    {"cap.subtitle.code",
     "本机编程助手——写代码、修 bug、读懂你的项目",
     "On-device coding assistant — write code, fix bugs, understand your project"},
    {"cap.subtitle.ocr", "图片转文字，本机完成", "Turn images into text, on-device"},
    {"cap.subtitle.search",
     "语义检索你的文件——向量只存在本机",
     "Semantic search over your files — vectors stay on this device"},
    {"cap.subtitle.translate",
     "中文与多种语言互译——全程本机完成，不上传",
     "Translate between Chinese and many languages — fully on-device, never uploaded"},

    // cap.translate: Translation page.
    {"cap.translate.auto", "自动", "Auto"},
    {"cap.translate.auto_reset", "恢复自动", "Reset to auto"},
    {"cap.translate.busy", "翻译中…", "Translating…"},
    {"cap.translate.dir", "中 → 英", "ZH → EN"},
    {"cap.translate.output_placeholder", "译文会出现在这里", "Translation appears here"},
    {"cap.translate.same_lang",
     "原文似乎已是目标语言，无需翻译；如需反向翻译，请切换上方方向。",
     "The source text already appears to be in the target language — no translation needed. Switch the direction above to translate the other way."},
    {"cap.translate.source", "原文", "Source"},
    {"cap.translate.spawn_failed", "无法启动翻译线程", "Failed to spawn the translation thread"},
    {"cap.translate.target", "译文", "Translation"},
    {"cap.translate.truncated",
     "⚠ 译文因长度上限被截断，可重新翻译或缩短原文。",
     "⚠ Translation cut off at the length limit — retranslate or shorten the input."},

    // caps: Capabilities overview page.
    {"caps.asr_desc", "音频转文字，断网也能用", "Audio to text, works offline"},
    {"caps.chat_desc", "本地模型对话，私密零上传", "Local model chat, private with zero uploads"},
    {"caps.code_desc", "本地编程助手——写代码、改代码、读代码", "Local coding assistant — write, fix, and read code"},
    {"caps.ocr_desc", "把图片版面识别成文字", "Turn image layouts into text"},
    {"caps.open", "打开 →", "Open →"},
    {"caps.search_desc", "语义检索你的本地文件", "Semantic search across your local files"},
    {"caps.subtitle",
     "全部在本机运行 · 你的内容不出本机",
     "All runs on this device · Your content never leaves this device"},
    {"caps.title", "能力", "Ability"},
    {"caps.translate_desc",
     "本机即时翻译，内容不出本机",
     "Instant on-device translation; content stays on this device"},

    // connect: Integrations page: endpoints and the API key.
    {"connect.anthropic", "Anthropic 协议", "Anthropic protocol"},
    {"connect.apikey", "API 密钥", "API key"},
    {"connect.apikey.custom", "专属密钥 · 接入填这个", "Your key — use this when connecting"},
    {"connect.apikey.default", "默认密钥 · 接入填这个即可", "Default key — use this when connecting"},
    {"connect.apikey.generate", "生成新密钥", "Generate new"},
    {"connect.apikey.hide", "隐藏", "Hide"},
    {"connect.apikey.restart_failed",
     "密钥已保存，但重启引擎失败——请手动重启引擎使其生效",
     "Key saved, but restarting the engine failed — restart it manually to apply"},
    {"connect.apikey.restore", "恢复默认", "Reset to default"},
    {"connect.apikey.reveal", "显示", "Show"},
    {"connect.apikey.working", "处理中…", "Working…"},
    {"connect.copied", "已复制", "Copied"},
    {"connect.copy", "复制", "Copy"},
    {"connect.endpoint_title", "本地端点", "Local endpoint"},
    {"connect.for_claude", "Claude Code", "Claude Code"},
    {"connect.for_openai", "对话客户端 / Codex", "Chat clients / Codex"},
    {"connect.hint",
     "💡 端点填进客户端的「自定义 API 地址」即可 · 全程本机不外传",
     "💡 Paste the endpoint into your client's custom API URL · all on-device"},
    {"connect.openai", "OpenAI 协议", "OpenAI protocol"},
    {"connect.subtitle",
     "把tavorin接到你常用的 AI 工具，按标准协议即插即用",
     "Connect to the AI tools you use, plug-and-play over standard protocols"},
    {"connect.title", "接入", "Connect"},

    // discover: Catalog browser: facets, sorting and states.
    {"discover.empty", "没有符合条件的模型——换个筛选试试", "No matching models — try another filter"},
    {"discover.facet.all", "全部", "All"},
    {"discover.installed.any", "安装状态", "Installed"},
    {"discover.installed.no", "未安装", "Not installed"},
    {"discover.installed.yes", "仅已安装", "Installed only"},
    {"discover.loading", "加载中…", "Loading…"},
    {"discover.maturity.frontier", "前沿", "Frontier"},
    {"discover.maturity.stable", "稳定", "Stable"},
    {"discover.query_err",
     "查询失败：{e}（当前筛选未生效；切换筛选即可重试，若持续请更新 quorvex）",
     "Query failed: {e} (current filter not applied; switch a filter to retry, update quorvex if it persists)"},
    {"discover.runnable", "仅显示可运行", "Runnable only"},
    {"discover.sort.added", "最新上架", "Added"},
    {"discover.sort.fit", "适配度", "Fit"},
    {"discover.sort.popularity", "热门", "Popular"},
    {"discover.sort.prefix", "排序：{s}", "Sort: {s}"},
    {"discover.sort.size", "大小", "Size"},
    {"discover.task.align", "对齐", "Alignment"},
    {"discover.task.code", "编程", "Code"},
    {"discover.task.rerank", "重排序", "Reranking"},
    {"discover.task.table", "表格识别", "Tables"},

    // engine: Engine page, the CUDA backend card and the title-bar engine state.
    {"engine.cuda_action", "下载加速后端", "Download backend"},
    {"engine.cuda_card_desc",
     "未安装 CUDA 加速后端，当前用 Vulkan/CPU 推理。下载后重启引擎即用显卡加速。",
     "CUDA acceleration backend not installed — running on Vulkan/CPU. Download it, then restart the engine for GPU acceleration."},
    {"engine.cuda_card_err", "下载失败：{e}", "Download failed: {e}"},
    {"engine.cuda_card_title", "检测到 NVIDIA CUDA 显卡", "NVIDIA CUDA GPU detected"},
    {"engine.cuda_dl_failed", "下载失败", "Download failed"},
    {"engine.cuda_dl_pct", "下载中 {pct}% · {speed} MB/s", "Downloading {pct}% · {speed} MB/s"},
    {"engine.cuda_downloading", "下载中…", "Downloading…"},
    {"engine.cuda_retry", "重试下载", "Retry"},
    {"engine.flow_caption",
     "按标准协议流向你常用的 AI 工具；在「接入」页复制端点即可。",
     "Flows into the AI tools you use over standard protocols — copy the endpoint on the Connect page."},
    {"engine.idle_hint", "引擎已歇 · 唤醒后端出", "Engine asleep — wake it to start serving"},
    {"engine.load_failed", "加载失败", "Load failed"},
    {"engine.loaded_none", "未加载", "Not loaded"},
    {"engine.on_device", "本地推理", "On-device"},
    {"engine.privacy_note",
     "本地推理在这台电脑跑、内容不上传；仅「云端微调」会在你确认后上传样例。",
     "On-device inference runs here and stays on this device; only cloud fine-tuning uploads samples, with your confirmation."},
    {"engine.running", "正在运行", "Running"},
    {"engine.sphere.flowing", "奔流中", "Flowing"},
    {"engine.sphere.idle", "已歇", "Asleep"},
    {"engine.start", "让tavorin奔流", "Start engine"},
    {"engine.start_failed", "引擎未能启动", "The engine did not start"},
    {"engine.start_no_answer", "已启动，但端口 {port} 上一直没有应答", "Started, but nothing answered on port {port}"},
    // A stopped engine server process
    {"engine.process_stopped", "引擎进程已被暂停，占着端口 {port} 却不应答。重启引擎会先结束它",
     "The engine's process is stopped: it holds port {port} but answers nothing. Restarting ends it first"},
    {"engine.process_stopped_short", "引擎已暂停 · 无应答", "Engine paused · not answering"},
    {"engine.stat.abilities_ready", "能力可用", "Abilities ready"},
    {"engine.stat.avg_speed", "历史平均 {v} tok/s", "avg {v} tok/s (history)"},
    {"engine.stat.default_downloaded", "默认模型已下载", "Default model downloaded"},
    {"engine.stat.loaded_now", "当前载入", "Loaded now"},
    {"engine.stat.local_endpoint", "本地端点 · 不外传", "Local endpoint · never leaves"},
    {"engine.stat.port", "服务端口", "Service port"},
    {"engine.stop", "停止引擎", "Stop engine"},
    // engine replacement: a server of another program (an earlier version) gives way to ours.
    {"engine.replacing", "正在运行的引擎来自其他版本，空闲后将换成本版本的引擎重新启动…",
     "The running engine comes from another version; it restarts with this version's engine once it is idle…"},
    {"engine.stopped", "引擎未启动", "Engine off"},
    {"engine.subtitle",
     "一个引擎、一个端口，tavorin流向你的每一个 AI 工具",
     "One engine, one port — flowing to every AI tool you use"},
    {"engine.title", "引擎 · tavorin源", "Engine"},

    // finetune: Fine-tune page: steps, recipes, progress and errors.
    {"finetune.about", "这个食谱", "About this recipe"},
    {"finetune.add_more", "+ 再加一个", "+ Add another"},
    {"finetune.back", "返回", "Back"},
    {"finetune.back_home", "返回主页", "Back to home"},
    {"finetune.back_to_list", "返回方案列表", "Back to recipes"},
    {"finetune.cancel", "取消", "Cancel"},
    {"finetune.cap.chat", "对话", "Chat"},
    {"finetune.cap.code", "编程", "Code"},
    {"finetune.cap.ocr", "OCR", "OCR"},
    {"finetune.cap.other", "微调", "Fine-tune"},
    {"finetune.cap.search", "检索", "Search"},
    {"finetune.cap.transcribe", "转录", "Transcription"},
    {"finetune.cap.translate", "翻译", "Translation"},
    {"finetune.cap_section", "让「{cap}」更懂你", "Make {cap} understand you better"},
    {"finetune.cap_soon_title", "这些能力也在路上", "These capabilities are on the way"},
    {"finetune.confirm_submit", "确认开始微调", "Confirm & start"},
    {"finetune.cost_by_usage", "确认即按实际用量扣费（多退少补）", "On confirm: billed by actual usage"},
    {"finetune.cost_estimate",
     "确认即扣费 · 预计消耗 ~{hours} 小时算力（实际多退少补、封顶此额）",
     "On confirm: ~{hours}h compute estimated (settled by actual usage, capped here)"},
    {"finetune.cta_desc",
     "给一些你的资料，云端帮你炼出专属版，回传本机私密使用",
     "Give it some of your data; cloud fine-tune builds your version and ships it back for private local use"},
    {"finetune.cta_title", "开始一次新微调", "Start a new fine-tune"},
    {"finetune.delete", "删除", "Delete"},
    {"finetune.done", "完成", "Done"},
    {"finetune.done_desc",
     "你的专属模型已在云端炼制完成，下载到本机即可私密运行",
     "Your model is ready in the cloud — download it to run privately on this device"},
    {"finetune.done_title", "炼好了！", "Ready!"},
    {"finetune.download_btn", "下载到本机", "Download to device"},
    {"finetune.downloading", "下载中 · {pct}%", "Downloading · {pct}%"},
    {"finetune.dropzone", "点击选择数据文件", "Click to choose data file(s)"},
    {"finetune.dropzone_fmt",
     "TSV / CSV：每行  中文 ⇥ 英文（可加多个）",
     "TSV / CSV: each line  Chinese ⇥ English (multiple allowed)"},
    {"finetune.dropzone_fmt_chat",
     "JSONL：每行一段对话（messages 里用户问、助手答；可加多个）",
     "JSONL: one dialogue per line (the user asks, the assistant answers, in \"messages\"; multiple allowed)"},
    {"finetune.err", "微调操作失败", "Fine-tune operation failed"},
    {"finetune.err.download", "下载产物失败。", "Failed to download the artifact."},
    {"finetune.err.need_recipe_terms",
     "请先选择方案并上传数据文件。",
     "Pick a recipe and upload your data file(s) first."},
    {"finetune.err.poll_network",
     "网络持续中断，已停止查询任务进度——恢复网络后重新进入本页查看。",
     "Network keeps failing; stopped polling progress — reopen this page once it's back."},
    {"finetune.err.sample", "保存示范数据失败。", "Failed to save the sample."},
    {"finetune.failed_title", "微调未完成", "Fine-tune didn't finish"},
    {"finetune.fix_then_revalidate", "修正数据后重新校验", "Fix the data, then re-validate"},
    {"finetune.model_meta", "基于 {base}", "Based on {base}"},
    {"finetune.more_recipes", "更多微调方案即将推出", "More recipes coming soon"},
    {"finetune.need_data_hint",
     "先在上方添加数据文件，再开始微调。",
     "Add your data file(s) above first, then start."},
    {"finetune.new_button", "+ 新建微调", "+ New fine-tune"},
    {"finetune.no_models",
     "还没有专属模型——选方案、按要求上传资料、开始微调，炼好后下载到本机。",
     "No tuned models yet — pick a recipe, upload what it asks for, start fine-tuning, then download it here."},
    {"finetune.phase.converting", "转换格式中…（即将完成）", "Converting… (almost there)"},
    {"finetune.phase.training", "训练中…（炼制你的专属模型）", "Training… (forging your model)"},
    {"finetune.phase.uploading", "回传产物中…（马上就好）", "Uploading result… (nearly done)"},
    {"finetune.pick_recipe_title", "选择微调方案", "Choose a recipe"},
    {"finetune.progress_hint",
     "预计几分钟，可后台运行，切走也不影响",
     "A few minutes — runs in the background, switch away anytime"},
    {"finetune.recipe_needs", "要什么料：{hint}", "What you provide: {hint}"},
    {"finetune.revalidate", "重新校验", "Re-validate"},
    {"finetune.run", "运行", "Run"},
    {"finetune.sample_attribution",
     "样例：Morvalle教育卡牌术语（真实可炼，可先拿它跑通）",
     "Sample: Morvalle education terms (real & trainable — try it end-to-end)"},
    {"finetune.sample_attribution_chat",
     "样例：30 段卡片写作教练对话（真实可炼，可先拿它跑通）",
     "Sample: 30 note-card coaching dialogues (real & trainable — try it end-to-end)"},
    {"finetune.sample_download", "下载样例数据集", "Download sample dataset"},
    {"finetune.sample_file.chat", "quorvex-样例对话样本.jsonl", "quorvex-sample-dialogues.jsonl"},
    {"finetune.sample_file.glossary", "quorvex-样例术语表-Morvalle.tsv", "quorvex-sample-glossary-Morvalle.tsv"},
    {"finetune.sample_title",
     "术语对照表示范（每行：中文 ⇥ 英文，制表符或逗号分隔）",
     "Sample term table (per line: Chinese ⇥ English, tab/comma separated)"},
    {"finetune.sample_title_chat",
     "对话样本示范（每行一段 JSON：messages 里用户问、助手答）",
     "Sample dialogues (one JSON line each: the user asks, the assistant answers, in \"messages\")"},
    {"finetune.start", "开始微调", "Start fine-tune"},
    {"finetune.status.queued", "排队中…", "Queued…"},
    {"finetune.status.training", "云端炼制中…", "Training in the cloud…"},
    {"finetune.step1_desc",
     "选微调方案，拖入你的样例，自动识别格式",
     "Pick a recipe, drop in your samples, format auto-detected"},
    {"finetune.step1_title", "选择方案", "Pick a recipe"},
    {"finetune.step2_desc",
     "上传炼制，进度实时可见，可后台运行",
     "Upload and train, progress live, runs in the background"},
    {"finetune.step2_title", "云端微调", "Cloud fine-tune"},
    {"finetune.step3_desc",
     "炼好回传，私密使用，效果前后对比一眼见",
     "Ships back when done, private to use, before/after at a glance"},
    {"finetune.step3_title", "回传本机", "Ship back"},
    {"finetune.submitting", "提交中…", "Submitting…"},
    {"finetune.subtitle",
     "把通用模型，微调成更懂你的那一个",
     "Fine-tune a general model into one that understands you better"},
    {"finetune.title", "微调专属", "Fine-tune"},
    {"finetune.validating", "校验中…", "Validating…"},
    {"finetune.validation_head", "数据校验：{count} 条有效数据", "Validation: {count} valid rows"},
    {"finetune.your_data", "你的数据", "Your data"},
    {"finetune.your_models", "我的专属模型", "Your tuned models"},

    // jobs: Long engine jobs in general.
    {"jobs.cancel", "取消任务", "Cancel job"},
    {"jobs.failed_unknown",
     "任务没跑完，日志里也没留下原因",
     "The job did not finish and left no reason in its log"},
    {"jobs.stalled",
     "已停滞：一分钟没有进展，引擎的任务进程已暂停或已不在。取消后可重新开始。",
     "Stalled: no progress for a minute, and the engine's job process is stopped or gone. Cancel it and start again."},
    {"jobs.stalled_short", "已停滞 · 一分钟无进展", "Stalled · no progress for 1 min"},

    // kb: Knowledge bases and their search.
    {"kb.add", "＋ 添加文件夹", "＋ Add folder"},
    {"kb.bind_note",
     "建索引会把此知识库绑定到嵌入模型 {m}，日后更换模型需重建索引。",
     "Indexing binds this knowledge base to embedding model {m}; switching models later requires reindexing."},
    {"kb.btn.cancel", "取消", "Cancel"},
    {"kb.btn.delete", "删除", "Delete"},
    {"kb.btn.index", "建索引", "Index"},
    {"kb.btn.open", "打开文件夹", "Open folder"},
    {"kb.btn.reindex", "重建", "Reindex"},
    {"kb.chunks", "{n} 块", "{n} chunks"},
    {"kb.confirm.body",
     "目录较大：预计需嵌入约 {chunks} 个文本块、耗时约 {time}。继续？也可改选更小的文件夹。",
     "Large folder: ~{chunks} chunks to embed, about {time}. Continue? You can also pick a smaller folder."},
    {"kb.confirm.go", "继续建索引", "Index anyway"},
    {"kb.embed_model", "模型 {m}", "Model: {m}"},
    {"kb.empty",
     "还没有知识库。添加一个本地文件夹，开始语义检索你的文件。",
     "No knowledge bases yet. Add a local folder to semantically search your files."},
    {"kb.err", "知识库操作失败", "Knowledge base operation failed"},
    {"kb.indexing_progress", "索引中 · 已嵌入 {n} 块…", "Indexing · {n} chunks embedded…"},
    {"kb.scope.all", "全部知识库", "All"},
    {"kb.scope.label", "范围", "Scope"},
    {"kb.search.empty", "没有匹配结果。", "No matches."},
    {"kb.search.in_all", "在全部 {n} 个知识库中检索", "Searching across all {n} knowledge bases"},
    {"kb.search.kw_badge", "关键词", "Keyword"},
    {"kb.search.no_kb",
     "还没有可检索的知识库——先添加文件夹并建索引。",
     "No searchable knowledge base — add a folder and index it first."},
    {"kb.search.query_label", "检索：{q}", "Search: {q}"},
    {"kb.search.short_note", "关键词较短，本次仅语义检索", "Query is short — semantic search only this time"},
    {"kb.section.title", "知识库", "Knowledge bases"},
    {"kb.status.failed", "失败", "Failed"},
    {"kb.status.indexing", "索引中", "Indexing"},
    {"kb.status.pending", "未索引", "Not indexed"},
    {"kb.status.ready", "就绪", "Ready"},

    // login: Sign-in screen and the device-code flow.
    {"login.device.cancel", "取消", "Cancel"},
    {"login.device.code_label", "② 输入授权码", "② Enter this code"},
    {"login.device.crashed",
     "登录中断：引擎异常退出（{reason}）。可重试；若持续，请到 设置 → 导出日志 反馈",
     "Sign-in interrupted: engine exited abnormally ({reason}). Retry; if it persists, export logs in Settings to report"},
    {"login.device.instruction",
     "① 浏览器会自动打开授权页（没弹出？点下面的链接）",
     "① Your browser opens the approval page (didn't open? click the link below)"},
    {"login.device.interrupted", "登录已中断，请重试", "Sign-in interrupted, please try again"},
    {"login.device.preparing", "正在生成授权码…", "Generating code…"},
    {"login.device.start", "登录 / 注册", "Sign in / Sign up"},
    {"login.device.waiting",
     "③ 在网页点批准，就会自动登录、进入应用…",
     "③ Approve in the browser — you'll be signed in automatically…"},
    {"login.err", "登录失败", "Sign-in failed"},
    {"login.gate.subtitle",
     "登录后开始使用全部本地能力 · 你的内容只在这台电脑上运行，安心私密",
     "Sign in to unlock every on-device feature · Your content runs only on this Mac — private by default"},
    {"login.gate.subtitle.linux",
     "登录后开始使用全部本地能力 · 你的内容只在这台电脑上运行，安心私密",
     "Sign in to unlock every on-device feature · Your content runs only on this computer — private by default"},
    {"login.gate.title", "欢迎使用tavorin模型", "Welcome to quorvex"},
    {"login.gate.why",
     "首次使用登录一次即可；之后免登录，断网也能用。",
     "Sign in once — after that you stay signed in, and it works offline too."},
    {"login.reassure.free", "本地不计 token", "No token limits"},
    {"login.reassure.local", "内容不外传", "Stays on device"},
    {"login.reassure.offline", "断网也能用", "Works offline"},

    // models: Models page and model cards: actions, downloads, badges and tooltips.
    {"models.action_install", "安装", "Install"},
    {"models.action_remove", "删除", "Remove"},
    {"models.action_soon", "即将上线", "Coming soon"},
    {"models.action_start", "启用", "Start"},
    {"models.badge_frontier", "前沿", "Frontier"},
    {"models.cancel", "取消", "Cancel"},
    {"models.cant_run_action", "内存不足", "Need more RAM"},
    {"models.cap_edit.back", "← 返回", "← Back"},
    {"models.cap_edit.entry", "调整能力", "Change capability"},
    {"models.catalog_err",
     "刷新模型目录失败，下面是上次读到的目录",
     "Couldn't refresh the model catalog; showing the last one read"},
    {"models.companion_ready", "附加组件 · 在转写设置中开启", "Add-on · enable in transcription settings"},
    {"models.confirm_remove", "确认删除", "Confirm"},
    {"models.copied", "已复制 ✓", "Copied ✓"},
    {"models.copy_id", "复制 ID", "Copy ID"},
    {"models.copy_id_tip",
     "复制模型 ID——可粘贴到对话或第三方工具",
     "Copy model id — paste into chat or third-party tools"},
    {"models.default_mark", "默认", "Default"},
    {"models.dl_err", "下载失败", "Download failed"},
    {"models.dl_failed", "下载失败", "Download failed"},
    {"models.dl_wait", "请稍候…", "Please wait…"},
    {"models.dl_warn_cancel", "取消", "Cancel"},
    {"models.dl_warn_force", "仍要下载", "Download anyway"},
    {"models.downloading", "下载中…", "Downloading…"},
    {"models.downloading_dest", " → {dest}", " → {dest}"},
    {"models.downloading_pct", "下载中 {pct}% · {speed} MB/s", "Downloading {pct}% · {speed} MB/s"},
    {"models.endorsed_by", "tavorin推荐", "quorvex Recommends"},
    {"models.fit.cant", "⚠ 本机可能跑不动", "⚠ May not run here"},
    {"models.fit.strained", "⚠ 本机运行可能较慢", "⚠ May be slow here"},
    {"models.ft_list_err",
     "读取微调模型失败，下面是上次读到的列表",
     "Couldn't read the fine-tuned models; showing the last list read"},
    {"models.imported_list_err",
     "读取导入模型失败，下面是上次读到的列表",
     "Couldn't read the imported models; showing the last list read"},
    {"models.in_use", "使用中", "In use"},
    {"models.in_use_goto", "打开「{d}」", "Open \"{d}\""},
    {"models.loc.builtin", "内置磁盘", "Built-in disk"},
    {"models.loc.external", "外置盘 ⏏", "External disk ⏏"},
    {"models.open_folder", "打开文件夹", "Open folder"},
    {"models.params_settings", "参数设置", "Parameters"},
    {"models.quants_n", "{n} 个量化档", "{n} quants"},
    {"models.removing", "删除中…", "Removing…"},
    {"models.retry", "重试", "Retry"},
    {"models.rm_err", "删除模型失败", "Failed to delete model"},
    {"models.search_ph", "搜索（名称 / 量化）…", "Search (name / quant)…"},
    {"models.set_default", "设为默认", "Set default"},
    {"models.spec_min_ram", "≥{gb}GB", "≥{gb}GB"},
    {"models.spec_quant_only", "{quant}", "{quant}"},
    {"models.switch_err", "切换模型失败", "Failed to switch model"},
    {"models.switching", "切换中…", "Switching…"},
    {"models.tip_cant_run",
     "模型权重超出本机内存——换个更小的尺寸或压缩档试试",
     "Model weights don't fit in this machine's memory — try a smaller size or compression option"},
    {"models.tip_dl_wait",
     "另一个模型正在下载——下完后即可下载（一次一个）",
     "Another download in progress — available once it finishes (one at a time)"},
    {"models.tip_expand",
     "展开查看按大小 / 内存区分的压缩档",
     "Expand to see compression options by size / memory"},
    {"models.tip_frontier",
     "前沿实验模型（Beta）：需通过硬件自检才能下载；效果与稳定性仍在打磨",
     "Frontier experimental model (Beta): downloading requires a passing hardware self-check; quality and stability are still being refined"},
    {"models.tip_frontier_stable",
     "前沿超大模型：需通过硬件自检才能下载；需要大量内存和磁盘空间",
     "Frontier XL model: downloading requires a passing hardware self-check; demands lots of memory and disk"},
    {"models.tip_spec",
     "量化越高越清晰但越大 · 最低内存 = 流畅运行所需内存",
     "Higher quant = sharper but larger · Min memory = RAM to run smoothly"},
    {"models.tip_tier",
     "按你的机器挑选：入门最轻，高性能最强但更吃内存",
     "Picked for your machine: Entry is lightest, High is strongest but needs more memory"},
    {"models.title", "模型库", "Models"},
    {"models.use", "使用", "Use"},
    {"models.verifying", "校验中…", "Verifying…"},
    {"models.view.discover", "发现", "Discover"},
    {"models.view.mine", "我的模型", "My models"},

    // models.import: Import panel for local model files.
    {"models.import.bad_path",
     "未导入任何文件：这些路径不是有效的 UTF-8——{files}（请重命名后重新选择）",
     "Nothing was imported: these paths are not valid UTF-8 — {files} (rename them and pick again)"},
    {"models.import.browse", "手动选文件…", "Choose files…"},
    {"models.import.button", "导入", "Import"},
    {"models.import.delete_source_opt",
     "导入后删除原文件（默认保留）",
     "Delete source files after import (kept by default)"},
    {"models.import.do", "导入所选 {n} 个", "Import {n} selected"},
    {"models.import.done", "✓ 已导入 {n} 个", "✓ Imported {n}"},
    {"models.import.err", "导入本机模型失败", "Failed to import local model"},
    {"models.import.ignore_all", "全部暂不导入", "Dismiss all"},
    {"models.import.ignored_n", "已暂不导入 {n} 个", "{n} dismissed"},
    {"models.import.imported", "✓ 已导入", "✓ Imported"},
    {"models.import.importing", "导入中…", "Importing…"},
    {"models.import.later", "暂不导入", "Not now"},
    {"models.import.modal_hint",
     "从 ollama · LM Studio · HuggingFace · ModelScope 发现本机已下载的模型；别处下载的 GGUF 用「手动选文件」导入",
     "Discover models already downloaded via ollama · LM Studio · HuggingFace · ModelScope; for GGUF files elsewhere use \"Choose files\""},
    {"models.import.move_confirm",
     "导入后将删除 {n} 个原文件（共约 {size}）。quorvex 里的独立副本不受影响。确认删除原文件并导入？",
     "{n} source file(s) (~{size} total) will be deleted after import. The quorvex copies are independent. Delete sources?"},
    {"models.import.move_go", "确认删源导入", "Import & delete"},
    {"models.import.none",
     "未发现本机第三方已有模型（ollama · LM Studio · HuggingFace · ModelScope）——别处下载的 GGUF 可用上面的「手动选文件」导入",
     "No local third-party models found (ollama · LM Studio · HuggingFace · ModelScope) — for GGUF files downloaded elsewhere, use \"Choose files\" above"},
    {"models.import.pick_stale",
     "所选文件未导入：这一轮已被取消或被另一次导入取代，请重新选择。",
     "The files you picked were not imported: this round was cancelled or replaced by another import. Please pick again."},
    {"models.import.progress",
     "导入中 {i}/{n} · {pct}% · {speed} MB/s",
     "Importing {i}/{n} · {pct}% · {speed} MB/s"},
    {"models.import.progress_copy",
     "复制中 {i}/{n} · {pct}% · {speed} MB/s",
     "Copying {i}/{n} · {pct}% · {speed} MB/s"},
    {"models.import.progress_copy_start", "复制中 {i}/{n} · 准备中…", "Copying {i}/{n} · starting…"},
    {"models.import.progress_start", "导入中 {i}/{n} · 准备中…", "Importing {i}/{n} · starting…"},
    {"models.import.rejected_n", "{n} 个无法导入", "{n} not importable"},
    {"models.import.rescan", "重新扫描", "Rescan"},
    {"models.import.restore", "恢复提醒", "Restore"},
    {"models.import.scanning", "扫描中…", "Scanning…"},
    {"models.import.skip", "跳过", "Skip"},
    {"models.import.title", "导入·本机已有模型", "Import · local models"},

    // models.mine: "Mine" view of the models page.
    {"models.mine.downloaded", "已下载", "Downloaded"},
    {"models.mine.empty_cta", "浏览模型", "Browse models"},
    {"models.mine.empty_hint",
     "下载第一个模型，开启你的本地 AI 之旅",
     "Download your first model and start your local AI journey"},
    {"models.mine.empty_tab", "这里还没有内容", "Nothing here yet"},
    {"models.mine.empty_title", "本机还没有模型", "No local models yet"},
    {"models.mine.exclusive", "专属模型", "Custom models"},
    {"models.mine.ft_based_on", "基于 {base} 微调", "Fine-tuned from {base}"},
    {"models.mine.in_use", "使用中", "In use"},
    {"models.mine.mem_typical", "运行时约占 {size} 内存", "~{size} RAM when running"},
    {"models.mine.total_disk", "本组共占用 {size} 磁盘空间", "This group uses {size} of disk"},
    {"models.mine.unrecognized", "未识别", "Unknown"},

    // models.page: Pager of the model lists.
    {"models.page.first", "首页", "First"},
    {"models.page.last", "末页", "Last"},
    {"models.page.next", "下一页", "Next"},
    {"models.page.prev", "上一页", "Prev"},

    // models.params: Per-model parameter dialog.
    {"models.params.biasing", "热词增强", "Hotword biasing"},
    {"models.params.biasing.hint",
     "添加术语、人名和专有名词（每行一个或用逗号分隔），让转写更倾向识别它们。所有模型共用。",
     "Add terms, names, and proper nouns (one per line or comma-separated) to bias transcription toward them. Shared across models."},
    {"models.params.biasing.ph",
     "例如 quorvex、transformer、GGUF…",
     "e.g. quorvex, transformer, GGUF…"},
    {"models.params.diarization", "说话人分离", "Speaker diarization"},
    {"models.params.err", "失败：{e}", "Failed: {e}"},
    {"models.params.invalid.count", "{name}：「{value}」不是有效值，请填 1 或更大的整数",
     "{name}: \"{value}\" won't do — enter a whole number of 1 or more"},
    {"models.params.invalid.non_negative", "{name}：「{value}」不是有效值，请填 0 或更大的数",
     "{name}: \"{value}\" won't do — enter a number of 0 or more"},
    {"models.params.invalid.number", "{name}：「{value}」不是有效值，请填一个数",
     "{name}: \"{value}\" won't do — enter a number"},
    {"models.params.invalid.unit", "{name}：「{value}」不是有效值，请填 0 到 1 之间的数",
     "{name}: \"{value}\" won't do — enter a number from 0 to 1"},
    {"models.params.invalid.whole", "{name}：「{value}」不是有效值，请填 0 或更大的整数",
     "{name}: \"{value}\" won't do — enter a whole number of 0 or more"},
    {"models.params.loading", "加载中…", "Loading…"},
    {"models.params.max_output", "最大输出", "Max output"},
    {"models.params.n_ctx", "上下文窗口", "Context window"},
    {"models.params.punctuation", "标点", "Punctuation"},
    {"models.params.repeat_penalty", "重复惩罚", "Repeat penalty"},
    {"models.params.reset_all", "全部重置", "Reset all"},
    {"models.params.reset_one", "重置", "Reset"},
    {"models.params.save", "保存", "Save"},
    {"models.params.saved", "已保存 ✓", "Saved ✓"},
    {"models.params.saving", "保存中…", "Saving…"},
    {"models.params.src_builtin", "内置", "Built-in"},
    {"models.params.src_factory", "出厂", "Factory"},
    {"models.params.src_user", "自定义", "Custom"},
    {"models.params.subtitle",
     "框内为当前值；只保存改动过的项——即改即生效",
     "Boxes show the current value; only edits are saved — applies instantly"},
    {"models.params.temperature", "温度", "Temperature"},
    {"models.params.think_default", "默认", "Default"},
    {"models.params.think_off", "关", "Off"},
    {"models.params.think_on", "开", "On"},
    {"models.params.thinking", "思考", "Thinking"},
    {"models.params.title", "参数", "Parameters"},
    {"models.params.toggle_off", "关", "Off"},
    {"models.params.toggle_on", "开", "On"},
    {"models.params.top_k", "Top-k", "Top-k"},
    {"models.params.top_p", "Top-p", "Top-p"},
    {"models.params.word_timestamps", "字级时间戳", "Word timestamps"},
    {"models.params.wts_dl_downloading", "⬇ 正在下载对齐模型…", "⬇ Downloading the aligner…"},
    {"models.params.wts_dl_failed",
     "⚠ {name} 对齐模型下载失败：{e} · 点保存后重试",
     "⚠ The {name} aligner could not be downloaded: {e} · tap Save to try again"},
    {"models.params.wts_dl_failed_plain",
     "⚠ {name} 对齐模型下载失败 · 点保存后重试",
     "⚠ The {name} aligner could not be downloaded · tap Save to try again"},
    {"models.params.wts_dl_needed",
     "⚠ 需要 {name} 对齐模型（约 {size}）· 点保存后开始下载",
     "⚠ Requires the {name} aligner (~{size}) · downloads after you tap Save"},
    {"models.params.wts_dl_needed_no_size",
     "⚠ 需要 {name} 对齐模型 · 点保存后开始下载",
     "⚠ Requires the {name} aligner · downloads after you tap Save"},

    // models.selfcheck: Hardware self-check window for very large models.
    {"models.selfcheck.blocked_memory",
     "你的机器内存跑不动这个档——换更小的量化档，或在设置里降低「内存护栏」档位",
     "Your machine's memory can't run this build — pick a smaller quant, or lower the memory guardrail in Settings"},
    {"models.selfcheck.blocked_slow_speed",
     "所选盘偏慢——换块更快的盘，或勾上方「仍要下载」",
     "The selected drive is slow — pick a faster one, or check \"download anyway\" above"},
    {"models.selfcheck.btn_cancel", "取消", "Cancel"},
    {"models.selfcheck.btn_download", "下载", "Download"},
    {"models.selfcheck.check_download_eligible", "写入速度", "Write speed"},
    {"models.selfcheck.check_memory", "内存", "Memory"},
    {"models.selfcheck.check_other", "其他检查", "Other check"},
    {"models.selfcheck.check_runtime_profile", "读取速度", "Read speed"},
    {"models.selfcheck.check_volume_fs", "磁盘格式", "Disk format"},
    {"models.selfcheck.check_volume_not_system", "外置盘", "External drive"},
    {"models.selfcheck.check_volume_space", "磁盘空间", "Free space"},
    {"models.selfcheck.need_ack", "请先勾选「我已知晓风险」", "Please acknowledge the risk first"},
    {"models.selfcheck.need_volume",
     "请先选择或注册一块存放的外置盘",
     "Please pick or add an external drive to store it"},
    {"models.selfcheck.preview_note",
     "前沿超大模型（80–400GB）必须存到合格的外置盘，不占用系统盘。选好盘后即存到这块盘。",
     "Frontier XL models (80–400GB) must go on a qualified external drive, not the system disk. It'll be stored on the drive you pick."},
    {"models.selfcheck.preview_title", "存到哪块盘（必选）", "Where to store it (required)"},
    {"models.selfcheck.probe_speed", "测一下读写速度", "Test read/write speed"},
    {"models.selfcheck.probing_speed", "测速中…", "Testing speed…"},
    {"models.selfcheck.recheck_no_response",
     "引擎自检未返回结果——请稍后重试，或检查 quorvex 引擎是否正常。",
     "The engine self-check returned no result — please retry, or check that the quorvex engine is running."},
    {"models.selfcheck.risk_desc",
     "我已知晓：这是实验版超大模型（80–400GB · 效果不如完整版 · 运行可能较慢、发热时会降速 · 需要高性能电脑）",
     "I understand: this is an experimental XL model (80–400GB · not as good as the full version · may run slowly and slow down when hot · needs a high-end computer)"},
    {"models.selfcheck.risk_desc_stable",
     "我已知晓：这是超大模型（数十 GB 级 · 下载耗时长 · 运行可能较慢、发热时会降速 · 需要大内存电脑）",
     "I understand: this is an XL model (tens of GB · long download · may run slowly and slow down when hot · needs a high-memory computer)"},
    {"models.selfcheck.slow_speed_ack",
     "这块盘偏慢·我仍要下载（下载和使用都会明显变慢）",
     "This drive is slow, download anyway (downloads and use will be noticeably slower)"},
    {"models.selfcheck.title", "下载前自检 · {m}", "Pre-download check · {m}"},
    {"models.selfcheck.vol_checking", "检测中…", "Checking…"},
    {"models.selfcheck.vol_empty",
     "还没有可用的外置盘——点下面「注册其它盘…」添加一块",
     "No external drive yet — click \"Add another drive…\" below to add one"},
    {"models.selfcheck.vol_offline", "不可用", "Unavailable"},
    {"models.selfcheck.vol_register", "注册其它盘…", "Add another drive…"},
    {"models.selfcheck.vol_st_conflict", "盘对不上", "Identity mismatch"},
    {"models.selfcheck.vol_st_readonly", "只读", "Read-only"},
    {"models.selfcheck.vol_st_unavailable", "未连接", "Not connected"},

    // models.tier: Memory tiers of model variants.
    {"models.tier.entry", "入门", "Entry"},
    {"models.tier.high", "高性能", "Performance"},
    {"models.tier.main", "标准", "Standard"},

    // nav: Sidebar.
    {"nav.capabilities", "能力", "Ability"},
    {"nav.engine", "引擎", "Engine"},
    {"nav.finetune", "微调", "Fine-tune"},
    {"nav.group.aux", "辅助", "More"},
    {"nav.integrations", "接入", "Connect"},
    {"nav.models", "模型", "Models"},
    {"nav.settings", "设置", "Settings"},

    // search: Search failures.
    {"search.err", "搜索失败", "Search failed"},

    // serve: Engine client errors (HTTP and command failures).
    {"serve.err.bad_model_ref", "模型名称无效", "Invalid model name"},
    {"serve.err.bad_response", "引擎返回格式异常", "Unexpected response from the engine"},
    {"serve.err.bad_value", "无效的值：不能以“-”开头", "Invalid value: it can't start with “-”"},
    {"serve.err.diarize_no_word_ts",
     "已经区分出说话人，但这次没拿到字级时间戳，没法把说话人对应到正文",
     "Speakers were separated, but no word-level timestamps were produced, so they can't be matched to the transcript"},
    {"serve.err.diarize_too_large",
     "音频太长，本机放不下一次整段的说话人分离",
     "The audio is too long for a single whole-file speaker pass on this machine"},
    {"serve.err.engine_busy_persistent",
     "引擎持续繁忙或无响应，请稍后重试；若持续，可在设置里重启引擎",
     "The engine is persistently busy or unresponsive — please retry later; if it persists, restart the engine in Settings"},
    {"serve.err.input_too_large",
     "这段语音过于密集，超出识别窗口（已尝试切分仍过长）",
     "This audio segment is too dense — it exceeds the recognition window even after splitting"},
    {"serve.err.interrupted", "响应中断，请重试", "Response interrupted, please retry"},
    {"serve.err.read_file", "读取文件失败，请重试", "Couldn't read the file — please try again"},
    {"serve.err.slow",
     "引擎在运行，但这次没等到结果。输入很长时，模型要先把整段读进去才开始出字，这一步可能要几分钟。可以直接重试",
     "The engine is running but this request timed out. With long inputs the model must read the whole thing before it starts writing, which can take minutes. You can retry"},
    {"serve.err.status", "引擎暂时出错，请重试", "The engine hit a temporary error — please retry"},
    {"serve.err.stopped", "已停止", "Stopped"},
    {"serve.err.too_long",
     "引擎发来的一段数据过长，已停止读取，请重试",
     "The engine sent a piece of the reply too long to read — please retry"},
    {"serve.err.unauthorized",
     "引擎密钥已变更，请重启引擎后重试",
     "Engine key changed — restart the engine and try again"},
    {"serve.err.unreachable",
     "连不上本机引擎（先让tavorin奔流？）",
     "Can't reach the on-device engine (start it first?)"},
    {"serve.err.unreachable_plain", "连不上本机引擎", "Can't reach the on-device engine"},
    {"serve.err.unresponsive",
     "引擎没有响应（可能已停住或卡死），这次请求已结束。可以重启引擎后重试",
     "The engine stopped responding (it may be paused or stuck), so the request ended. Restart the engine and try again"},

    // Kept texts: a failure line, and the system errors a message may hold, in the UI language.
    {"app.failure_line", "⚠ {e}", "⚠ {e}"},
    {"cap.model_gate.label", "{model}（{size}）", "{model} ({size})"},
    {"sys.err.exists", "已有同名文件", "a file of that name already exists"},
    {"sys.err.io", "读写磁盘出错", "the disk could not be read or written"},
    {"sys.err.is_dir", "这是一个文件夹", "that is a folder"},
    {"sys.err.name_too_long", "文件名太长", "the file name is too long"},
    {"sys.err.no_permission", "没有权限", "permission denied"},
    {"sys.err.no_space", "磁盘空间不足", "not enough disk space"},
    {"sys.err.not_found", "找不到该文件或文件夹", "no such file or folder"},
    {"sys.err.read_only", "磁盘只读", "the disk is read-only"},

    // Messages kept by key across a language switch: an error's contexts before its cause.
    {"app.error_chain", "{outer}: {inner}", "{outer}: {inner}"},
    {"settings.models_dir.failed_because", "设置失败：{e}", "Failed to set: {e}"},

    // settings: Settings page: sections and simple switches.
    {"settings.auto_update", "自动更新", "Auto-update"},
    {"settings.autostart", "开机自动启动", "Launch at login"},
    {"settings.cli", "命令行工具", "Command-line tool"},
    {"settings.copy_input", "复制输入做快照", "Copy input as snapshot"},
    {"settings.copy_input.hint",
     "默认只引用原文件、省硬盘；开启则存一份本地副本，原文件移走也能回看",
     "Off: references the original to save disk. On: keeps a local copy, viewable even after the original moves"},
    {"settings.dl_source", "下载来源", "Download source"},
    {"settings.feedback", "反馈问题", "Send feedback"},
    {"settings.hide_dock", "仅在菜单栏显示", "Menu bar only"},
    {"settings.hide_dock.hint",
     "隐藏 Dock 图标，仅在顶部菜单栏常驻；引擎照常后台运行，点菜单栏图标可呼出窗口",
     "Hide the Dock icon and live in the menu bar only; the engine keeps running in the background — click the menu-bar icon to reopen the window"},
    {"settings.hide_dock.hint.linux",
     "隐藏任务栏里的窗口条目，仅在系统托盘常驻；引擎照常后台运行，点托盘图标可呼出窗口",
     "Hide the window's taskbar entry and live in the system tray only; the engine keeps running in the background — click the tray icon to reopen the window"},
    {"settings.hide_dock.linux", "仅在系统托盘显示", "System tray only"},
    {"settings.idle_sleep", "空闲自动歇", "Sleep when idle"},
    {"settings.lang", "语言", "Language"},
    {"settings.lang.en", "English", "English"},
    {"settings.lang.zh", "中文", "中文"},
    {"settings.logs", "诊断日志", "Diagnostic logs"},
    {"settings.memory_guard", "内存护栏", "Memory guard"},
    {"settings.models_dir", "模型存储位置", "Model storage location"},
    {"settings.open", "打开 →", "Open →"},
    {"settings.port", "服务端口", "Service port"},
    {"settings.subtitle",
     "引擎与存储 · 你的内容全程留在本机",
     "Engine & storage · Your content stays on this device"},
    {"settings.theme", "主题", "Theme"},
    {"settings.theme.dark", "深色", "Dark"},
    {"settings.theme.light", "浅色", "Light"},
    {"settings.title", "设置", "Settings"},
    {"settings.update", "软件更新", "Software update"},
    {"settings.version", "版本", "Version"},

    // settings.cli: Installing the command-line tool.
    {"settings.cli.dismiss", "关闭此提示", "Dismiss"},
    {"settings.cli.err.cancelled", "已取消", "Cancelled"},
    {"settings.cli.err.internal", "安装命令行工具时发生内部错误，请重试",
     "Something went wrong while installing the command-line tool; please try again"},
    {"settings.cli.err.mounted", "请先把「tavorin模型」拖到「应用程序」，再安装命令行工具",
     "Drag the app to Applications first, then install the command-line tool"},
    {"settings.cli.err.mounted.linux", "请先把「tavorin模型」从可移动磁盘移到安装文件夹，再安装命令行工具",
     "Move the app from the removable drive to an install folder first, then install the command-line tool"},
    {"settings.cli.err.no_bundled", "未找到包内命令行工具（仅打包版可用）",
     "No bundled command-line tool found (packaged app only)"},
    // command link: what is missing when the privileged helper cannot ask for the password.
    {"settings.cli.err.failed", "命令行工具未能链接（退出码 {n}），请重试",
     "The command-line tool couldn't be linked (exit code {n}); please try again"},
    {"settings.cli.err.no_agent",
     "没有可以询问密码的身份验证代理（polkit agent）在运行：请在桌面会话中启动它（例如 polkit-gnome 或桌面自带的代理）后重试",
     "No authentication agent is running to ask for your password: start your desktop's polkit agent (polkit-gnome, for example) and try again"},
    {"settings.cli.err.no_pkexec",
     "未安装 pkexec，无法请求权限来链接命令行工具：请安装 pkexec（polkit 软件包）后重试",
     "pkexec is not installed, so the link can't ask for permission: install pkexec (the polkit package) and try again"},
    {"settings.cli.err.not_authorized", "当前账户无权创建该链接：请让有权限的用户来安装，或换一个有权限的账户重试",
     "Your account isn't allowed to make the link: ask someone with the rights to install it, or retry with an account that has them"},
    {"settings.cli.err.special_chars",
     "应用所在路径含特殊字符，无法自动安装命令行工具；请把「tavorin模型」移到不含特殊符号的路径（如「应用程序」）后重试。",
     "The app's path holds special characters, so the command-line tool can't be installed automatically; move the app to a folder whose path has none and try again."},
    {"settings.cli.err.special_chars.linux",
     "应用所在路径含特殊字符，无法自动安装命令行工具；请把「tavorin模型」移到不含特殊符号的安装文件夹后重试。",
     "The app's path holds special characters, so the command-line tool can't be installed automatically; move the app to an install folder whose path has none and try again."},
    {"settings.cli.install", "安装到终端", "Install in terminal"},
    {"settings.cli.installed", "已安装", "Installed"},
    {"settings.cli.installing", "安装中…", "Installing…"},
    {"settings.cli.unavailable", "仅打包版可用", "Packaged app only"},
    {"settings.cli.usage",
     "已装到 /usr/local/bin/quorvex，在终端运行 `quorvex --help` 查看用法。",
     "Installed at /usr/local/bin/quorvex — run `quorvex --help` in your terminal."},

    // settings.dl_source: Download source choice.
    {"settings.dl_source.auto", "自动", "Auto"},
    {"settings.dl_source.cn", "优先魔搭", "ModelScope first"},
    {"settings.dl_source.cn_name", "魔搭", "ModelScope"},
    {"settings.dl_source.custom_note",
     "当前设置为「{value}」，由命令行设定，不在上面三项中。",
     "Currently \"{value}\", set via the command line — not one of the three above."},
    {"settings.dl_source.hint",
     "下载慢就换一个试试；下不到会自动换可用的来源。",
     "If downloads are slow, try another; it falls back to whichever source works."},
    {"settings.dl_source.intl", "优先 HF", "HuggingFace first"},
    {"settings.dl_source.intl_name", "HF", "HuggingFace"},
    {"settings.dl_source.locked_note",
     "当前由命令行锁定为只用{platform}，下不到也不会换别的来源。点上面任一项即改为「失败自动换」；要保持锁定请用命令行改。",
     "Currently locked to {platform} only via the command line; it will not switch on failure. Picking any option above switches to automatic fallback; use the command line to stay locked."},
    {"settings.dl_source.saving", "保存中…", "Saving…"},

    // settings.logs: Diagnostic log export.
    {"settings.logs.dismiss", "关闭", "Dismiss"},
    {"settings.logs.export", "导出日志 →", "Export logs →"},
    {"settings.logs.exported", "已导出到 {path}", "Exported to {path}"},
    {"settings.logs.exporting", "导出中…", "Exporting…"},
    {"settings.logs.hint",
     "遇到问题？导出日志附到反馈页，便于排查",
     "Hit a problem? Export logs and attach them to your report"},
    {"settings.logs.open", "打开文件夹", "Open folder"},
    {"settings.logs.reveal.mac", "在访达中显示", "Reveal in Finder"},
    {"settings.logs.reveal.linux", "在文件管理器中显示", "Show in file manager"},

    // settings.memory_guard: Memory guard tiers.
    {"settings.memory_guard.balanced", "均衡", "Balanced"},
    {"settings.memory_guard.custom_note",
     "当前为自定义档——由命令行管理：config set memory-guard custom 并配 memory-guard-max-gb <GB>",
     "Custom tier — managed via CLI: config set memory-guard custom plus memory-guard-max-gb <GB>"},
    {"settings.memory_guard.hint",
     "加载模型前预估内存，防内存不足死机（宽松→严格越保守）",
     "Estimates memory before loading a model to prevent out-of-memory crashes (Relaxed→Strict = more conservative)"},
    {"settings.memory_guard.off", "关闭", "Off"},
    {"settings.memory_guard.relaxed", "宽松", "Relaxed"},
    {"settings.memory_guard.save_failed", "保存失败", "Save failed"},
    {"settings.memory_guard.saved", "已保存 ✓", "Saved ✓"},
    {"settings.memory_guard.saving", "保存中…", "Saving…"},
    {"settings.memory_guard.strict", "严格", "Strict"},

    // settings.models_dir: Models folder and its migration.
    {"settings.models_dir.cancel", "取消", "Cancel"},
    {"settings.models_dir.choose", "选择新文件夹", "Choose new folder"},
    {"settings.models_dir.env_hint",
     "当前由环境变量 QUORVEX_MODELS_DIR 控制，设置在此不生效",
     "Currently controlled by env QUORVEX_MODELS_DIR; changes here won't take effect"},
    {"settings.models_dir.disk_full",
     "磁盘空间已满，迁移已停止；已迁移的模型都完好，设置未改动。请释放空间后重新迁移。",
     "No space left on the disk — the migration stopped. The models moved so far are intact and the setting is unchanged; free up space and migrate again."},
    {"settings.models_dir.failed", "设置失败", "Failed to set"},
    // settings.models_dir.finish / unfinished: A migration the last run left unfinished.
    {"settings.models_dir.finish", "完成迁移", "Finish moving"},
    {"settings.models_dir.migrate_cancelled",
     "迁移已取消，已移动和未移动的模型都完好；再次迁移即可移完剩下的模型。",
     "Migration cancelled. Moved and unmoved models are intact; migrate again to move the rest."},
    {"settings.models_dir.migrate_confirm",
     "将迁移 {n} 个已下载模型（约 {size}）到新位置，完成后删除旧副本以释放空间。迁移期间引擎会短暂停止。",
     "Move {n} downloaded models (~{size}) to the new location; old copies are removed afterwards to free space. The engine pauses briefly during the move."},
    {"settings.models_dir.migrate_confirm_default",
     "将把 {n} 个已下载模型（约 {size}）迁回默认位置，完成后删除自定义位置的副本以释放空间。迁移期间引擎会短暂停止。",
     "Move {n} downloaded models (~{size}) back to the default location; copies at the custom location are removed afterwards to free space. The engine pauses briefly during the move."},
    {"settings.models_dir.migrate_estimate_failed",
     "无法估算迁移，请稍后重试（未改动设置）。",
     "Couldn't estimate the migration — please retry (nothing changed)."},
    {"settings.models_dir.migrate_failed", "迁移失败", "Migration failed"},
    {"settings.models_dir.migrate_go", "开始迁移", "Start migration"},
    {"settings.models_dir.migrate_no_space",
     "⚠ 目标位置磁盘空间不足，无法迁移——请清理磁盘或另选空间更大的位置。",
     "⚠ Not enough disk space at the target — free up space or choose a larger location."},
    {"settings.models_dir.migrated",
     "迁移完成，已切换到新位置。",
     "Migration complete — switched to the new location."},
    {"settings.models_dir.migrating", "迁移中…", "Migrating…"},
    {"settings.models_dir.reset", "恢复默认", "Reset to default"},
    {"settings.models_dir.saved", "已保存，重启引擎后生效。", "Saved — restart the engine to apply."},
    // models folder: an open that cannot happen says why.
    {"settings.models_dir.open_missing", "模型文件夹 {dir} 不存在", "The models folder {dir} doesn't exist"},
    {"settings.models_dir.open_no_manager", "没有可以打开文件夹的文件管理器；模型文件夹在 {dir}",
     "No file manager is set up to open folders; the models folder is {dir}"},
    {"settings.models_dir.src.config", "自定义", "Custom"},
    {"settings.models_dir.src.default", "默认", "Default"},
    {"settings.models_dir.src.env", "环境变量覆盖", "Env override"},
    {"settings.models_dir.target_contains",
     "当前的模型文件夹就在所选文件夹里面，无法迁移过去，请另选位置（未改动设置）。",
     "The current models folder is inside the chosen folder, so the models can't move there — choose another place (nothing changed)."},
    {"settings.models_dir.target_inside",
     "所选文件夹在当前的模型文件夹里面，无法迁移过去，请选它之外的位置（未改动设置）。",
     "The chosen folder is inside the current models folder, so the models can't move there — choose a place outside it (nothing changed)."},
    {"settings.models_dir.target_not_writable",
     "无法写入所选文件夹，请选一个有写入权限的位置（未改动设置）。",
     "Can't write to the chosen folder — choose a place you can write to (nothing changed)."},
    {"settings.models_dir.target_same",
     "所选文件夹就是当前的模型文件夹，无需迁移。",
     "The chosen folder is the current models folder — nothing to move."},
    {"settings.models_dir.unfinished",
     "上次迁移没有完成：部分模型仍在 {from}，其余已在 {to}，都完好无损。点「完成迁移」把剩下的移过去。",
     "The last move of the models did not finish: some are still in {from}, the others already in {to}; all are intact. Choose Finish moving to move the rest."},
    {"settings.models_dir.warn",
     "高级：选新文件夹后，已下载的模型会自动迁移过去（完成后删旧副本、释放空间）；迁移期间引擎会短暂停止。",
     "Advanced: after choosing a new folder, downloaded models are moved there automatically (old copies removed to free space); the engine pauses briefly during the move."},

    // settings.port: Engine service port.
    {"settings.port.hint", "回车保存 · 改端口需重启引擎与桌面生效", "Enter to save · restart engine & app to apply"},
    {"settings.port.invalid",
     "端口须为 1024–65535 的整数。",
     "Port must be an integer between 1024 and 65535."},
    {"settings.port.saved",
     "已保存，重启引擎与桌面后生效。",
     "Saved — restart the engine and desktop app to take effect."},

    // settings.sec: Settings section headings.
    {"settings.sec.about", "关于", "About"},
    {"settings.sec.appear", "外观", "Appearance"},
    {"settings.sec.engine", "引擎", "Engine"},
    {"settings.sec.logs", "日志与诊断", "Logs & diagnostics"},
    {"settings.sec.storage", "下载与存储", "Download & storage"},

    // settings.update: Software update buttons.
    {"settings.update.check", "检查更新", "Check for updates"},
    {"settings.update.download", "下载 v{v}", "Download v{v}"},
    {"settings.update.install", "重启安装", "Restart to install"},
    {"settings.update.working", "处理中…", "Working…"},

    // subtitle: Subtitle export.
    {"subtitle.speaker_prefix", "{name}：", "{name}: "},

    // tray: Menu-bar icon and its menu.
    {"tray.account", "账号", "Account"},
    {"tray.cap_count", "能力 · {n}/{total}", "Ability · {n}/{total}"},
    {"tray.connecting", "正在连接本机引擎…", "Connecting to on-device engine…"},
    {"tray.copy_endpoint", "复制本地端点", "Copy local endpoint"},
    {"tray.engine_start", "启动引擎", "Start engine"},
    {"tray.engine_stop", "停止引擎", "Stop engine"},
    {"tray.idle", "引擎已歇", "Engine asleep"},
    {"tray.open", "打开tavorin模型", "Open quorvex"},
    {"tray.pending", "获取", "Get"},
    {"tray.quit", "退出tavorin模型", "Quit quorvex"},
    {"tray.running", "运行中 · 端口 {port}", "Running · port {port}"},
    {"tray.settings", "设置…", "Settings…"},
    {"tray.tooltip", "tavorin模型 — 你的 AI 模型引擎", "quorvex — Your AI model engine"},
    {"tray.update", "检查更新…", "Check for updates…"},

    // update: Update check, download, install and relaunch.
    {"update.err.bad_manifest", "更新清单格式异常", "Unexpected update manifest format"},
    {"update.err.checksum",
     "下载校验失败（文件可能损坏或被篡改），已中止",
     "Download checksum failed (file may be corrupt or tampered); aborted"},
    {"update.err.checksum_empty",
     "无法获取安装包校验值（更新服务器异常），已中止",
     "Couldn't fetch the installer checksum (update server issue); aborted"},
    {"update.err.from_dmg",
     "请先把tavorin模型从可移动磁盘移到本机的文件夹（例如主目录），再更新",
     "Move quorvex off the removable drive into a folder of this computer (your home folder, for example) first, then update"},
    {"update.err.in_progress", "已有更新正在进行", "An update is already in progress"},
    {"update.err.insecure_url",
     "更新地址不是 HTTPS，已拒绝（防止安装包被篡改）",
     "Update URL is not HTTPS; refused (prevents installer tampering)"},
    {"update.err.install", "安装失败，已保留当前版本：{e}", "Install failed; current version kept: {e}"},
    {"update.err.install_copy",
     "复制新版本失败，已保留当前版本",
     "Failed to copy the new version; current version kept"},
    {"update.err.install_copy_detail",
     "复制新版本失败，已保留当前版本：{detail}",
     "Failed to copy the new version; current version kept: {detail}"},
    {"update.err.install_noperm",
     "无法写入 {dir}（没有权限），已保留当前版本——请用当前账户把tavorin模型重新解压到你能写入的文件夹（例如主目录），或以管理员身份重试",
     "Can't write to {dir} (no permission); current version kept — unpack quorvex again into a folder your account can write to (your home folder, for example), or retry as an administrator"},
    {"update.err.installer_gone",
     "已下载的安装包不见了，请重新下载更新",
     "The downloaded installer is gone — please download the update again"},
    {"update.err.mount", "挂载安装包失败", "Failed to mount the installer"},
    {"update.err.network", "检查更新失败：连不上更新服务器", "Update check failed: can't reach the update server"},
    {"update.err.no_app_in_dmg", "安装包里没有找到应用", "No app found inside the installer"},
    {"update.err.not_bundled",
     "自动安装需要解压好的应用包（Quorvex.app）；从源码构建目录运行时不支持",
     "Auto-install requires the unpacked app bundle (Quorvex.app); not supported when running from a source build"},
    {"update.err.relaunch",
     "更新已安装，但自动重启失败——请手动重新打开tavorin模型",
     "Update installed, but auto-restart failed — please reopen quorvex manually"},
    // update download: its progress and a download cut short.
    {"update.err.short", "安装包下载不完整（连接中途断开），请重新下载",
     "The installer download ended early (the connection was cut); please download it again"},
    {"update.downloading", "正在下载更新… {pct}%", "Downloading the update… {pct}%"},
    {"update.err.too_large", "安装包大小异常，已中止下载", "Installer is unexpectedly large; download aborted"},
    {"update.err.unsafe_archive",
     "安装包里有不属于应用的内容（设备、管道或指向应用之外的链接），已拒绝安装",
     "The installer holds entries an app never has (a device, a pipe or a link leading outside the app); refused"},
    {"update.err.write", "保存安装包失败：{e}", "Failed to save the installer: {e}"},
    {"update.installed_restart", "新版本已就绪——重启即可生效", "New version is ready — restart to apply"},
    {"update.installing", "正在安装并重启…", "Installing and relaunching…"},
    {"update.pending_platform",
     "新版本 {version} 已发布，适用于你的平台的安装包还在准备中——请稍后再试",
     "Version {version} is available; the installer for your platform is being prepared — please try again shortly"},
    {"update.ready",
     "已下载——点「重启安装」即可自动更新并重启",
     "Downloaded — click Restart to install to update and relaunch automatically"},
    {"update.restart_pill", "↻ 重启以更新", "↻ Restart to update"},
    {"update.up_to_date", "已是最新版本", "You're on the latest version"},
};
// clang-format on

constexpr bool valid_key(std::string_view k) {
  // The limits are exactly those of the present table: "kb.add" has 6 characters and
  // "settings.models_dir.migrate_confirm_default" has 43. A longer key therefore stops the build
  // until the upper limit is raised. When raising it, keep the buffer in tr_here in mind: it holds
  // the key plus the 6 characters of ".linux", which is 49 of its 128 at today's limit.
  if (k.size() < 6 || k.size() > 43) return false;
  // front and back may only be read on a view that is not empty, which the length test above has
  // settled. A dot at either end would leave the part before or after it without a name.
  if (k.front() == '.' || k.back() == '.') return false;
  bool dot = false;
  for (char c : k) {
    // Capitals, hyphens, spaces and braces are refused. With one spelling per key the lookup can
    // compare bytes as they are, with no folding of case, and a key shown in place of a missing
    // text is plain ASCII.
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
    if (!ok) return false;
    // The flag is kept across the whole loop instead of returning at the first dot, because the
    // characters after that dot still have to be checked.
    dot = dot || c == '.';
  }
  // A key needs a prefix and a name: "account.err" passes, while "account" by itself would be
  // refused although each of its characters is allowed.
  return dot;
}

// The lookup works on this copy and not on kRows, which leaves the source free to group rows by
// page. The array takes its size from kRows, so a new row needs no count to be changed. As a
// constexpr object it is finished before the program starts: no sorting happens at run time, and a
// static initialiser elsewhere may already ask for a text without depending on the order of
// initialisation.
constexpr auto kSorted = [] {
  std::array<Row, std::size(kRows)> a{};
  std::copy(std::begin(kRows), std::end(kRows), a.begin());
  // Plain byte order: a dot sorts before digits, digits before the underscore, and that before
  // letters; a key that is the beginning of another comes first, as "settings.cli" before
  // "settings.cli.dismiss". The search in find compares in the same way and has to be changed
  // together with this, or it would miss rows that exist.
  std::sort(a.begin(), a.end(), [](const Row& x, const Row& y) { return x.key < y.key; });
  return a;
}();

// Sorting puts equal keys next to each other, so comparing neighbours is enough to find a
// duplicate anywhere in the table. The test asks for strictly less, which fails both for two equal
// keys and for a pair in the wrong order. Without it a duplicate would compile, and which of its
// two rows a lookup returned would depend on how the sort happened to leave them.
constexpr bool keys_unique_and_sorted() {
  // Starting at 1 gives every step a left neighbour and makes the loop do nothing for a table of
  // one row.
  for (std::size_t i = 1; i < kSorted.size(); ++i) {
    if (!(kSorted[i - 1].key < kSorted[i].key)) return false;
  }
  return true;
}

// The sorted copy holds the same rows as the source, so checking it covers the whole table. The
// loop ends at the first bad key, which is enough for a yes or no answer.
constexpr bool keys_valid() {
  for (const Row& r : kSorted) {
    if (!valid_key(r.key)) return false;
  }
  return true;
}

// Both checks run while compiling, so a bad row cannot reach a running program. The messages are
// fixed texts and do not say which key is meant; the rows added or renamed last are the place to
// look.
static_assert(keys_unique_and_sorted(), "duplicate key in the text table");
static_assert(keys_valid(), "malformed key in the text table");

// Binary search for an exact key. The pointer leads into kSorted, which lives as long as the
// program, so callers may keep it and the texts it leads to. Null means that no row has the key.
// The function does not try platform variants and does not fall back to another text: tr_here does
// the first and entry the second.
const Row* find(std::string_view key) noexcept {
  auto it = std::lower_bound(kSorted.begin(), kSorted.end(), key,
                             [](const Row& r, std::string_view k) { return r.key < k; });
  // lower_bound gives the first row that is not less than the key, which need not be the key
  // itself. For "account.zzz" it stops at "app.dialog.filter.all", so the keys must be compared.
  // The test for the end comes first, because a key beyond the last row leaves nothing to read.
  if (it == kSorted.end() || it->key != key) return nullptr;
  return &*it;
}

}  // namespace

// Gives both languages of a key at once, for exactly the key asked: unlike tr, it does not look
// for a Linux variant.
Entry entry(std::string_view key) noexcept {
  if (const Row* r = find(key)) return {r->zh, r->en};
  // An unknown key stands in for both of its texts, so a missing row shows up on screen as its key
  // and not as a blank. In that case the views point at the caller's characters and not at the
  // table, so they last only as long as the string passed in. A caller that builds keys at run
  // time must copy the result before its key goes away.
  return {key, key};
}

namespace {
std::string_view tr_plain(std::string_view key) noexcept {
  const Entry e = entry(key);
  // The language is asked for on each call and nothing is cached, so a text fetched after a switch
  // is in the new language, while a view fetched earlier still shows the old one.
  return english() ? e.en : e.zh;
}
}  // namespace

// Gives the same result as tr_here. Since trf and Msg::render both go through here, they get the
// platform's variant of a text without asking for it.
std::string_view tr(std::string_view key) noexcept { return tr_here(key); }

// Finds a text for the platform the program was built for. Outside Apple systems, a row named like
// the key with ".linux" added takes precedence over the key's own row, so callers use one key
// everywhere: "settings.hide_dock" gives the taskbar wording through "settings.hide_dock.linux". A
// key without such a row, "account.title" for example, costs one failed search and then gives its
// own text. The choice is made by the preprocessor and cannot change at run time.
std::string_view tr_here(std::string_view key) noexcept {
#if defined(__APPLE__)
  // Here a key is taken as written. Rows ending in ".mac" are found by their full name, and a
  // ".linux" row is used only if a caller spells it out.
  return tr_plain(key);
#else
  // Long enough for every key of the table; a longer one has no Linux entry.
  std::array<char, 128> buf{};
  // base is a second view on the same characters; key itself stays whole, because the fallbacks
  // below need it with its ending.
  std::string_view base = key;
  // A key written for the Mac is turned into its Linux partner: "settings.logs.reveal.mac" loses
  // its last 4 characters and becomes "settings.logs.reveal.linux", which names a file manager
  // instead of the Finder. No row is called plain "settings.logs.reveal", so the ending has to be
  // exchanged and not merely extended.
  if (base.ends_with(".mac")) base.remove_suffix(4);
  constexpr std::string_view kLinux = ".linux";
  // Keeps the two copies below inside the buffer: up to 122 characters of base fit in front of the
  // 6 of ".linux". Table keys stay far below that, but this function also accepts strings that are
  // not keys, and a long one simply goes through the plain lookup and comes back as itself.
  if (base.size() + kLinux.size() > buf.size()) return tr_plain(key);
  // The combined key is put together on the stack. No memory is allocated, so nothing here can
  // throw, which the noexcept of this function needs.
  std::copy(base.begin(), base.end(), buf.begin());
  std::copy(kLinux.begin(), kLinux.end(), buf.begin() + base.size());
  // The view gets its length explicitly, so the buffer needs no terminating zero. What is returned
  // comes from the row found and not from buf, so it stays valid after buf is gone.
  if (const Row* r = find(std::string_view(buf.data(), base.size() + kLinux.size())))
    return english() ? r->en : r->zh;
  // Uses key and not base: a ".mac" key that has no Linux partner still finds its own row and
  // shows that text instead of an unknown key.
  return tr_plain(key);
#endif
}

// Replaces each {name} in text by its value, one argument after another, each over the whole text
// and at every place the name occurs. An argument whose name does not occur changes nothing, and a
// placeholder without an argument stays visible with its braces. No format syntax is involved:
// values go in as they are, and numbers have to be turned into text by the caller. With the name
// "n" and the value "3", "#{n} in queue" becomes "#3 in queue".
std::string fill(std::string_view text, std::span<const Arg> args) {
  std::string cur(text);
  std::string pattern;
  for (const auto& [name, value] : args) {
    // The braces belong to what is searched for, so the argument "n" cannot hit the beginning of
    // "{name}". The string is declared outside the loop so that its memory is used again for each
    // argument.
    pattern.assign("{").append(name).append("}");
    std::string::size_type at = cur.find(pattern);
    // Leaves cur as it is, without making a copy for an argument that this text does not use.
    if (at == std::string::npos) continue;
    std::string next;
    // Enough for one replacement, the usual case; if the name occurs more often the string grows
    // by itself.
    next.reserve(cur.size() + value.size());
    std::string::size_type from = 0;
    // The result is built in a second string while the search goes on in the old one. A value just
    // inserted is therefore not searched for its own name: the value "a{name}" for "name" is put
    // in once and does not start an endless replacement.
    while (at != std::string::npos) {
      next.append(cur, from, at - from);
      next.append(value);
      // Continues behind the placeholder that was just handled, so the next copy starts with the
      // text following its closing brace.
      from = at + pattern.size();
      at = cur.find(pattern, from);
    }
    // The text behind the last placeholder has not been copied yet; without this step everything
    // after it would be lost.
    next.append(cur, from, std::string::npos);
    cur = std::move(next);
  }
  return cur;
}

// The language and platform variant are chosen first and the values are filled in afterwards. For
// an unknown key the key itself is the text; it normally holds no braces, so it comes back
// unchanged and the values are not shown.
std::string trf(std::string_view key, std::span<const Arg> args) { return fill(tr(key), args); }

// Lets a caller write the arguments in braces at the call. The list's storage lasts until the call
// returns, and the result is a string of its own, so a span over the list is enough.
std::string trf(std::string_view key, std::initializer_list<Arg> args) {
  return fill(tr(key), std::span<const Arg>(args.begin(), args.size()));
}

// Hands out the sorted copy, so the order is that of the keys and not that of the source blocks.
// The span refers to static data and stays valid for the life of the program.
std::span<const Row> rows() noexcept { return kSorted; }

// ------------------------------------------------------------------ kept texts

bool Msg::operator==(const Msg& other) const {
  // Compares how the messages are made and not what they show. A literal "关闭" and the key
  // "bench.close" differ even while both read the same on screen, because only one of them changes
  // with the language. Arguments are compared in order, including the messages nested in them, so
  // the same names in another order count as different.
  return key == other.key && literal == other.literal && args == other.args;
}

// Makes a message with a fixed text that no language switch touches. The key stays empty, which is
// how render and sys_error_in recognise a literal.
Msg Msg::lit(std::string text) {
  Msg m;
  m.literal = std::move(text);
  return m;
}

// Makes a message that is looked up again on each render. The key is not checked here: one that is
// missing from the table shows up later as its own text. The literal stays empty, and the
// arguments are messages themselves, so a value can follow the language as well.
Msg Msg::of(std::string key, std::vector<MsgArg> args) {
  Msg m;
  m.key = std::move(key);
  m.args = std::move(args);
  return m;
}

namespace {

// Matches `text` against a table text with {placeholders}: the literal parts
// must appear in order, the first at the start and the last at the end; each
// placeholder takes what lies between. The number of literal characters is
// returned (0: no match), so the most specific template wins.
size_t match_template(std::string_view tmpl, std::string_view text, std::vector<MsgArg>& out) {
  // Collected locally and handed over only on success, so a failed attempt leaves the caller's
  // vector as it was.
  std::vector<MsgArg> args;
  // Counted with size(), which means bytes of UTF-8: a Chinese character counts 3 and an ASCII
  // letter 1. The threshold in from_text is in the same unit.
  size_t literal_chars = 0;
  size_t at = 0;  // position in text
  // A placeholder's value can only be cut out once the literal behind it has been found, so its
  // name waits here for one round of the loop.
  std::string pending;  // a placeholder waiting for the next literal part
  bool has_pending = false;
  // Each round takes one literal part and the placeholder behind it off the front of the template.
  // For "Importing {i}/{n} · {pct}% · {speed} MB/s" and the text "Importing 2/5 · 40% · 12 MB/s"
  // the rounds give i = "2", n = "5", pct = "40" and speed = "12", and the literal parts add up to
  // 10 + 1 + 4 + 5 + 5 = 25 bytes.
  while (!tmpl.empty()) {
    const size_t open = tmpl.find('{');
    // Without an opening brace close becomes npos as well, and so it does for an opening brace
    // that is not closed. Either way the rest of the template counts as literal text and this is
    // the last round.
    const size_t close = open == std::string_view::npos ? open : tmpl.find('}', open);
    const std::string_view part = tmpl.substr(0, close == std::string_view::npos ? tmpl.size() : open);
    // A part is empty when the template starts with a placeholder, when two stand side by side, or
    // when the template ends right behind one. Searching for an empty part would succeed at once
    // and cut the value off at nothing.
    if (!part.empty()) {
      size_t found;
      // The last literal part ends the text; an earlier one is its first
      // occurrence after what has been matched.
      const bool last = close == std::string_view::npos;
      // With a placeholder waiting, the literal may begin anywhere further on and its position
      // ends the value. The last part is tied to the end of the text instead, so in "40% · 12
      // MB/s" the speed reaches up to the final " MB/s". An earlier part is tried at its first
      // occurrence only, with no second attempt at a later one, so a value ends where the literal
      // behind its placeholder first appears.
      if (has_pending) {
        found = last ? (text.size() >= part.size() && text.ends_with(part) ? text.size() - part.size()
                                                                            : std::string_view::npos)
                     : text.find(part, at);
        // The ending is located from the back, so in a short text it can overlap what has been
        // matched already. Such an overlap is no match, and the subtraction below would wrap
        // around.
        if (found != std::string_view::npos && found < at) found = std::string_view::npos;
        // A position equal to at would mean an empty value, and a placeholder has to take at least
        // one byte: "Downloading % · 2 MB/s" does not fit the template with {pct}.
        if (found == std::string_view::npos || found == at) return 0;
        // Values stay plain literals at this stage. Looking each of them up is left to from_text,
        // which does it for the winning template alone and so spares the work for all those that
        // lose.
        args.push_back({pending, Msg::lit(std::string(text.substr(at, found - at)))});
        has_pending = false;
      } else {
        // Reached only for a literal at the very start of the template, since any later one has a
        // placeholder in front of it; at is 0 here. Most templates fail at this point for a given
        // text, after one short comparison.
        if (text.substr(at, part.size()) != part) return 0;
        found = at;
      }
      // Everything before at is now accounted for, by literals or by values, and is not looked at
      // again.
      at = found + part.size();
      literal_chars += part.size();
    }
    // The remainder of the template was literal and has been used up, so there is no placeholder
    // left to read.
    if (close == std::string_view::npos) break;
    // Nothing in the text would tell where the first value ends and the second begins.
    if (has_pending) return 0;  // two placeholders side by side cannot be split
    // Takes the name without its braces, which is the form that fill expects when the message is
    // rendered again.
    pending.assign(tmpl.substr(open + 1, close - open - 1));
    has_pending = true;
    tmpl.remove_prefix(close + 1);
  }
  // The template ended with a placeholder, as "Failed: {e}" does, so no literal follows to mark
  // its end. It takes all that is left, and at least one byte has to be left.
  if (has_pending) {
    if (at >= text.size()) return 0;
    args.push_back({pending, Msg::lit(std::string(text.substr(at)))});
    at = text.size();
  }
  // The whole text must be covered. This catches a template that matches only the beginning of a
  // longer text.
  if (at != text.size()) return 0;
  out = std::move(args);
  return literal_chars;
}

}  // namespace

// Finds the key a finished text was made from, so that a message received as a string can still
// follow the language. An exact text of either language wins over any template; otherwise the
// template with the most literal bytes is taken, and a text that fits nothing stays a literal.
// Both texts of the rows are tried one after another, so the cost grows with the table, and it is
// paid again for each value of a matched template.
Msg Msg::from_text(std::string text) {
  // An empty text has nothing to look up; it stays an empty literal and the scan is saved.
  if (text.empty()) return lit(std::move(text));
  // Points into the static table, so it stays valid after the loop has moved on.
  const Row* best = nullptr;
  size_t best_chars = 0;
  std::vector<MsgArg> best_args;
  // Rows come in key order, and that settles ties. Several keys share the text "Cancel", and the
  // first of them, "cap.model_gate.cancel", is returned.
  for (const Row& r : kSorted) {
    // Both languages are tried whatever the current one is, because the text may have been made
    // before a switch.
    for (std::string_view t : {r.zh, r.en}) {
      // Returning at once is right even if an earlier row has already matched as a template: the
      // exact text is the better answer. The key is stored without arguments, as there is nothing
      // to fill in.
      if (t == text) return of(std::string(r.key));
      // A text without a brace could only match by being equal, which was just ruled out, so the
      // matcher need not run.
      if (t.find('{') == std::string_view::npos) continue;
      std::vector<MsgArg> args;
      // The count shows how specific a match is. "Downloading A… 5% · 2 MB/s" fits "Downloading
      // {pct}% · {speed} MB/s" with 12 + 5 + 5 = 22 bytes, which makes "A… 5" the percentage. It
      // also fits "Downloading {model}… {pct}% · {speed} MB/s" with 26, and the higher count picks
      // this one, where each value is what it should be.
      const size_t chars = match_template(t, text, args);
      // A template that is little more than its placeholders says nothing.
      if (chars >= 4 && chars > best_chars) {
        // Reached with at least 4 literal bytes and more than the best so far. "{n} 块" just passes
        // with 1 + 3 bytes, whereas "{outer}: {inner}" has 2 and is never chosen; otherwise almost
        // any text with a colon would be taken apart. Because an equal count does not replace the
        // best, the row that sorts first keeps its place.
        best = &r;
        best_chars = chars;
        best_args = std::move(args);
      }
    }
  }
  // When a template was found, its values go through this function in turn. "Failed: permission
  // denied" becomes "models.params.err" with the value "sys.err.no_permission", and reads
  // "失败：没有权限" in Chinese. The recursion ends because at least 4 bytes of each text belong to the
  // template, which makes every value shorter than the text it came from.
  if (!best) return lit(std::move(text));
  // A value that is itself a text of the table follows the language too.
  for (MsgArg& a : best_args) a.value = from_text(std::move(a.value.literal));
  // The match is kept as key and arguments only. The original string is not stored beside it, so
  // what is shown later always comes from the table and the values.
  return of(std::string(best->key), std::move(best_args));
}

// Produces the text for the language and platform in force now. Nothing is remembered between
// calls, so after a language switch the same message, rendered again, gives the other language;
// whoever keeps the returned string has to ask again.
std::string Msg::render() const {
  // An empty key marks a literal, which is returned as stored. Its braces are not treated as
  // placeholders, so a file name containing "{n}" comes out unchanged.
  if (key.empty()) return literal;
  // The nested messages are rendered completely before the first Arg is made from them. From then
  // on the vector no longer grows, so its strings keep their place while filled is in use.
  std::vector<std::string> values;
  values.reserve(args.size());
  // Goes down through nested messages, so the innermost text is ready before the one that contains
  // it. A chain of errors is rendered this way from its cause outwards.
  for (const MsgArg& a : args) values.push_back(a.value.render());
  std::vector<Arg> filled;
  filled.reserve(args.size());
  // Pairs names and values by index; values was filled in the order of args, so both have the same
  // length and the same order.
  for (size_t i = 0; i < args.size(); ++i) filled.emplace_back(args[i].name, values[i]);
  // The lookup comes last, after the values. It goes through tr, so a key that has a Linux row
  // renders as that row on Linux.
  return fill(tr(key), filled);
}

// Joins the parts that have something to show. With " · " as separator, "A", "  " and "B" give "A
// · B", with no doubled separator where the blank part was. If all parts are blank or there are
// none, the result is empty.
std::string join_parts(std::span<const std::string_view> parts, std::string_view sep) {
  std::string out;
  for (std::string_view p : parts) {
    // Only the decision looks at white space; a part that is kept goes in with its own leading and
    // trailing spaces. Space, tab, carriage return and line feed count as blank, a full-width
    // space does not.
    if (p.find_first_not_of(" \t\r\n") == std::string_view::npos) continue;
    // Tests the output and not the position in the list, so blank parts at the front do not leave
    // a separator at the beginning.
    if (!out.empty()) out += sep;
    out += p;
  }
  return out;
}

// Keeps "no message" apart from "an empty message": an absent text stays absent, while an empty
// one becomes a message with an empty literal. A caller can therefore still test the optional to
// see whether there was an error at all.
std::optional<Msg> msg_from(std::optional<std::string> text) {
  if (!text) return std::nullopt;
  return Msg::from_text(std::move(*text));
}

// Turns a chain of error texts into nested messages. Each link is looked up separately, so a known
// link is translated even if its neighbours are not in the table. The chain is read from its end:
// the last text goes innermost and the first one ends up in front.
Msg msg_of(const quorvex::Error& error) {
  // A reference into the error, used only while the error is held by the caller; from_text gets
  // copies of the strings.
  const std::vector<std::string>& chain = error.chain();
  // back() must not be called on an empty chain, and size() - 1 below would wrap around. The
  // answer is an empty literal, which renders as nothing.
  if (chain.empty()) return Msg::lit({});
  // With a single text this is the whole result: the loop below then starts at 0 and does not run,
  // so no colon is added.
  Msg out = Msg::from_text(chain.back());
  // Counts down without a signed index: the test compares i before lowering it, so the body sees
  // size - 2 first and 0 last. For the chain A, B, C the message starts as C, becomes B around C,
  // and then A around both, which renders as "A: B: C". Since the nesting is kept, the colon too
  // comes from a table text at render time.
  for (size_t i = chain.size() - 1; i-- > 0;)
    out = Msg::of("app.error_chain", {{"outer", Msg::from_text(chain[i])}, {"inner", std::move(out)}});
  return out;
}

// Gives a system error in two forms: the system's own words, and a message in the interface
// language for the kinds a user can act on. The codes are compared with portable conditions, so on
// POSIX systems it makes no difference whether a code carries the generic or the system category.
SysError sys_error(std::error_code code) {
  SysError out;
  // Filled for every code, known or not, so the exact wording remains available beside the simpler
  // text.
  out.system_words = code.message();
  const char* key = nullptr;
  // Several causes can share one text: EACCES and EPERM both read as missing permission, and
  // ENOENT and ENOTDIR both as not found, since a path that runs through a plain file leads
  // nowhere either. A full disk and a used-up quota share the text about disk space. A condition
  // added to this list also has to be added to the numbers in sys_error_in if it is to be
  // recognised from words.
  if (code == std::errc::no_space_on_device) key = "sys.err.no_space";
  else if (code == std::errc::permission_denied || code == std::errc::operation_not_permitted) key = "sys.err.no_permission";
  else if (code == std::errc::no_such_file_or_directory || code == std::errc::not_a_directory) key = "sys.err.not_found";
  else if (code == std::errc::read_only_file_system) key = "sys.err.read_only";
  else if (code == std::errc::file_exists) key = "sys.err.exists";
  else if (code == std::errc::is_a_directory) key = "sys.err.is_dir";
  else if (code == std::errc::filename_too_long) key = "sys.err.name_too_long";
  // A quota has no portable condition: its errno is read as it stands.
  else if (code.value() == EDQUOT &&
           (code.category() == std::generic_category() || code.category() == std::system_category()))
    key = "sys.err.no_space";
  else if (code == std::errc::io_error) key = "sys.err.io";
  // A code outside the list keeps the system's words as a literal, so something is shown for it,
  // though not in the interface language. The empty key of that literal is what sys_error_in tests
  // to tell known codes from others.
  out.text = key ? Msg::of(key) : Msg::lit(out.system_words);
  return out;
}

// Recognises a system error inside text written by another program. A number after "os error " is
// tried first, as it does not depend on wording; after that the C library's own messages are
// looked for. The result is empty if nothing is recognised or if the number has no text in the
// table, and the caller then still has the original words.
std::optional<SysError> sys_error_in(std::string_view words) {
  auto worded = [words](int value) -> std::optional<SysError> {
    // The generic category is used because the number is an errno value, whether it was read from
    // the text or taken from the list below.
    SysError e = sys_error(std::error_code(value, std::generic_category()));
    // An empty key means that sys_error knew no text of ours for this number. Passing on its
    // literal would replace the program's full sentence by a bare system phrase, so nothing is
    // returned instead.
    if (e.text.key.empty()) return std::nullopt;
    // Puts the complete original text in place of the code's standard message, so details such as
    // a path in it are not lost.
    e.system_words = std::string(words);
    return e;
  };
  constexpr std::string_view kOsError = "os error ";
  // Goes on to the next occurrence when no number follows the phrase. Starting one character
  // further on is enough to avoid finding the same place again.
  for (size_t at = words.find(kOsError); at != std::string_view::npos; at = words.find(kOsError, at + 1)) {
    // The phrase ends with a space, so the digits begin right behind it. At the end of the text
    // this view is empty, and the conversion then reports failure.
    const std::string_view digits = words.substr(at + kOsError.size());
    int value = 0;
    // Reads as many digits as there are and stops at the first other character. In "write failed
    // (os error 28)" it reads 28 and leaves the bracket; 28 is ENOSPC on Linux and macOS, so the
    // text becomes the one about disk space. A number too large for an int is an error and is not
    // used.
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The first readable number settles the matter, even when it is one we have no text for: the
    // result is then empty, and the words are not searched, because the number says more precisely
    // what happened.
    if (ec == std::errc() && end != digits.data()) return worded(value);
  }
  // The texts are the C library's, in its English: compared without case, as
  // a program may capitalise the first word or not.
  auto lower = [](std::string_view t) {
    // Works on a copy and changes only A to Z. Other bytes, those of UTF-8 characters included,
    // stay as they are, so text in another script around the message is not damaged.
    std::string out(t);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
  };
  // Lowered once before the loop, because it is compared with each of the messages below.
  const std::string text = lower(words);
  // Each of these numbers has a text in sys_error, so a hit always leads to a result. The order
  // decides if a text contains more than one of the messages: the lack of space is reported ahead
  // of the others.
  for (int value : {ENOSPC, EDQUOT, EACCES, EPERM, ENOENT, ENOTDIR, EROFS, EEXIST, EISDIR, ENAMETOOLONG, EIO}) {
    // The wording is asked from the library at run time and not written down here, so it matches
    // what other programs on the same system print for the same number.
    const std::string own = lower(std::generic_category().message(value));
    // The message may stand anywhere, as in "mkdir: Permission denied". An empty message has to be
    // left out, because an empty string is found in any text and would make its number match
    // everything.
    if (!own.empty() && text.find(own) != std::string::npos) return worded(value);
  }
  return std::nullopt;
}

}  // namespace tavorin_desktop::i18n
