<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_Hans">
<context>
    <name>Main</name>
    <message>
        <source>Zantoc</source>
        <translation>Zantoc</translation>
    </message>
</context>
<context>
    <name>HistoryView</name>
    <message>
        <source>History</source>
        <translation>历史记录</translation>
    </message>
    <message>
        <source>Search...</source>
        <translation>搜索...</translation>
    </message>
    <message>
        <source>Clear</source>
        <translation>清除</translation>
    </message>
    <message>
        <source>Select</source>
        <translation>选择</translation>
    </message>
    <message>
        <source>No recordings yet</source>
        <translation>暂无录音</translation>
    </message>
    <message>
        <source>No results</source>
        <translation>无结果</translation>
    </message>
    <message>
        <source>Your transcription history will appear here.</source>
        <translation>你的转写历史会显示在这里。</translation>
    </message>
    <message>
        <source>Try a different search term.</source>
        <translation>换个搜索词试试。</translation>
    </message>
    <message>
        <source>Showing 500 most recent records</source>
        <translation>显示最近 500 条记录</translation>
    </message>
    <message>
        <source>Today</source>
        <translation>今天</translation>
    </message>
    <message>
        <source>Yesterday</source>
        <translation>昨天</translation>
    </message>
    <message>
        <source>Copied to clipboard</source>
        <translation>已复制到剪贴板</translation>
    </message>
    <message>
        <source>Merged %d records and copied</source>
        <translation>已合并 %d 条记录并复制</translation>
    </message>
    <message>
        <source>Retranscribed successfully</source>
        <translation>重新转写成功</translation>
    </message>
    <message>
        <source>Retranscribe failed: %@</source>
        <translation>重新转写失败：%@</translation>
    </message>
    <message>
        <source>Could not delete the record</source>
        <translation>无法删除该记录</translation>
    </message>
    <message>
        <source>Audio file not found</source>
        <translation>未找到音频文件</translation>
    </message>
</context>
<context>
    <name>RecordCard</name>
    <message>
        <source>%d chars</source>
        <translation>%d 字</translation>
    </message>
    <message>
        <source>Retry transcription</source>
        <translation>重试转写</translation>
    </message>
    <message>
        <source>Details</source>
        <translation>详情</translation>
    </message>
    <message>
        <source>Copy</source>
        <translation>复制</translation>
    </message>
    <message>
        <source>Show in File Manager</source>
        <translation>在文件管理器中显示</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>删除</translation>
    </message>
    <message>
        <source>(No content)</source>
        <translation>（无内容）</translation>
    </message>
    <message>
        <source>ASR service error — tap retry to re-transcribe</source>
        <translation>语音识别服务出错——点击重试以重新转写</translation>
    </message>
    <message>
        <source>Deselect</source>
        <translation>取消选择</translation>
    </message>
    <message>
        <source>Select</source>
        <translation>选择</translation>
    </message>
    <message>
        <source>Dictation</source>
        <comment>Mode label</comment>
        <translation>听写</translation>
    </message>
    <message>
        <source>Translate</source>
        <comment>Mode label</comment>
        <translation>翻译</translation>
    </message>
    <message>
        <source>ASK</source>
        <comment>Mode label</comment>
        <translation>ASK</translation>
    </message>
</context>
<context>
    <name>RecordDetailSheet</name>
    <message>
        <source>Copied</source>
        <translation>已复制</translation>
    </message>
    <message>
        <source>Copy</source>
        <translation>复制</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>关闭</translation>
    </message>
    <message>
        <source>Duration</source>
        <translation>时长</translation>
    </message>
    <message>
        <source>Raw Chars</source>
        <translation>原始字数</translation>
    </message>
    <message>
        <source>Speed</source>
        <translation>语速</translation>
    </message>
    <message>
        <source>Mode</source>
        <translation>模式</translation>
    </message>
    <message>
        <source>Audio</source>
        <translation>音频</translation>
    </message>
    <message>
        <source>Show in File Manager</source>
        <translation>在文件管理器中显示</translation>
    </message>
    <message>
        <source>Processed (%lld chars)</source>
        <translation>处理后（%lld 字）</translation>
    </message>
    <message>
        <source>Raw ASR (%lld chars)</source>
        <translation>原始识别（%lld 字）</translation>
    </message>
    <message>
        <source>(No content)</source>
        <translation>（无内容）</translation>
    </message>
    <message>
        <source>Retranscribing...</source>
        <translation>正在重新转写...</translation>
    </message>
    <message>
        <source>Retry Transcription</source>
        <translation>重试转写</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>删除</translation>
    </message>
</context>
<context>
    <name>SelectionActionBar</name>
    <message>
        <source>%d selected</source>
        <translation>已选择 %d 项</translation>
    </message>
    <message>
        <source>Merge &amp; Copy</source>
        <translation>合并并复制</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
</context>
<context>
    <name>DeleteRecordAlert</name>
    <message>
        <source>Delete Record</source>
        <translation>删除记录</translation>
    </message>
    <message>
        <source>This record will be permanently deleted.</source>
        <translation>此记录将被永久删除。</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>删除</translation>
    </message>
</context>
<context>
    <name>HomeView</name>
    <message>
        <source>Voice-first input, reimagined.</source>
        <translation>以语音为先，重新定义输入。</translation>
    </message>
    <message>
        <source>Hold %@</source>
        <translation>按住 %@</translation>
    </message>
    <message>
        <source>Press and hold the hotkey to activate voice input.</source>
        <translation>按住快捷键以启用语音输入。</translation>
    </message>
    <message>
        <source>Tap %@</source>
        <translation>轻按 %@</translation>
    </message>
    <message>
        <source>Tap the hotkey to start voice input.</source>
        <translation>轻按快捷键开始语音输入。</translation>
    </message>
    <message>
        <source>Tap again to paste</source>
        <translation>再按一次以粘贴</translation>
    </message>
    <message>
        <source>Speak naturally</source>
        <translation>自然地说话</translation>
    </message>
    <message>
        <source>Talk as you normally would — Zantoc handles the rest.</source>
        <translation>像平常一样说话——其余交给 Zantoc。</translation>
    </message>
    <message>
        <source>Release to paste</source>
        <translation>松开即粘贴</translation>
    </message>
    <message>
        <source>Text is transcribed and pasted into your active app.</source>
        <translation>文字会被转写并粘贴到当前应用中。</translation>
    </message>
    <message>
        <source>You can change the hotkey in Settings.</source>
        <translation>你可以在设置中更改快捷键。</translation>
    </message>
    <message>
        <source>Recording… (press %@ to stop)</source>
        <translation>录音中…（按 %@ 停止）</translation>
    </message>
    <message>
        <source>Finalizing…</source>
        <translation>正在完成…</translation>
    </message>
    <message>
        <source>Processing…</source>
        <translation>正在处理…</translation>
    </message>
</context>
<context>
    <name>AnalyticsView</name>
    <message>
        <source>Analytics</source>
        <translation>数据统计</translation>
    </message>
    <message>
        <source>Today</source>
        <translation>今天</translation>
    </message>
    <message>
        <source>Week</source>
        <translation>近 7 天</translation>
    </message>
    <message>
        <source>All Time</source>
        <translation>全部</translation>
    </message>
    <message>
        <source>Weekly Overview</source>
        <translation>每周概览</translation>
    </message>
    <message>
        <source>Speaking Time</source>
        <translation>说话时长</translation>
    </message>
    <message>
        <source>Characters</source>
        <translation>字数</translation>
    </message>
    <message>
        <source>Total Speaking Time</source>
        <translation>总说话时长</translation>
    </message>
    <message>
        <source>Total Characters</source>
        <translation>总字数</translation>
    </message>
    <message>
        <source>Time Saved</source>
        <translation>节省时间</translation>
    </message>
    <message>
        <source>Avg CPM</source>
        <translation>平均每分钟字数</translation>
    </message>
    <message>
        <source>Total Records</source>
        <translation>总记录数</translation>
    </message>
</context>
<context>
    <name>AccountCard</name>
    <message>
        <source>Account &amp; System</source>
        <translation>账户与系统</translation>
    </message>
    <message>
        <source>User</source>
        <translation>用户</translation>
    </message>
    <message>
        <source>user@example.com</source>
        <translation>user@example.com</translation>
    </message>
    <message>
        <source>Sign Out</source>
        <translation>退出登录</translation>
    </message>
    <message>
        <source>Launch at Login</source>
        <translation>登录时启动</translation>
    </message>
    <message>
        <source>Start automatically when you log in</source>
        <translation>登录系统时自动启动</translation>
    </message>
    <message>
        <source>Version</source>
        <translation>版本</translation>
    </message>
    <message>
        <source>BETA</source>
        <translation>测试版</translation>
    </message>
</context>
<context>
    <name>LaunchAtLogin</name>
    <message>
        <source>Zantoc could not write its autostart entry %1: %2</source>
        <translation>Zantoc 无法写入其自动启动项 %1：%2</translation>
    </message>
    <message>
        <source>Zantoc could not remove its autostart entry %1: %2</source>
        <translation>Zantoc 无法删除其自动启动项 %1：%2</translation>
    </message>
</context>
<context>
    <name>AccountSettingsModel</name>
    <message>
        <source>User</source>
        <translation>用户</translation>
    </message>
</context>
<context>
    <name>AudioCard</name>
    <message>
        <source>Audio</source>
        <translation>音频</translation>
    </message>
    <message>
        <source>Microphone</source>
        <translation>麦克风</translation>
    </message>
    <message>
        <source>Audio input device</source>
        <translation>音频输入设备</translation>
    </message>
    <message>
        <source>Selected device is offline — will use System Default</source>
        <translation>所选设备已离线 — 将使用系统默认设备</translation>
    </message>
    <message>
        <source>Sound Effects</source>
        <translation>音效</translation>
    </message>
    <message>
        <source>Play sounds when recording starts/stops</source>
        <translation>开始/停止录音时播放提示音</translation>
    </message>
    <message>
        <source>Mute System Audio</source>
        <translation>录音时静音</translation>
    </message>
    <message>
        <source>Silence system sounds while recording</source>
        <translation>录音期间将系统声音静音</translation>
    </message>
</context>
<context>
    <name>AudioCardModel</name>
    <message>
        <source>System Default</source>
        <translation>系统默认</translation>
    </message>
</context>
<context>
    <name>HotwordTagView</name>
    <message>
        <source>Delete %1</source>
        <translation>删除 %1</translation>
    </message>
</context>
<context>
    <name>HotwordsView</name>
    <message>
        <source>Custom Hotwords</source>
        <translation>自定义热词</translation>
    </message>
    <message>
        <source>e.g., Kubernetes, PostgreSQL...</source>
        <translation>例如：Kubernetes, PostgreSQL...</translation>
    </message>
    <message>
        <source>New hotwords</source>
        <translation>新热词</translation>
    </message>
    <message>
        <source>Add</source>
        <translation>添加</translation>
    </message>
    <message>
        <source>More</source>
        <translation>更多</translation>
    </message>
    <message>
        <source>Import</source>
        <translation>导入</translation>
    </message>
    <message>
        <source>Export</source>
        <translation>导出</translation>
    </message>
    <message>
        <source>Clear All</source>
        <translation>全部清除</translation>
    </message>
    <message>
        <source>Press Enter to add, or paste multiple words separated by commas</source>
        <translation>按回车添加，或粘贴以英文逗号分隔的多个词</translation>
    </message>
    <message>
        <source>Your Hotwords</source>
        <translation>你的热词</translation>
    </message>
    <message>
        <source>No hotwords yet</source>
        <translation>还没有热词</translation>
    </message>
    <message>
        <source>Add domain-specific words to improve recognition accuracy</source>
        <translation>添加专业领域词汇以提高识别准确率</translation>
    </message>
    <message>
        <source>Text or CSV files (*.txt *.csv)</source>
        <translation>文本或 CSV 文件 (*.txt *.csv)</translation>
    </message>
    <message>
        <source>All files (*)</source>
        <translation>所有文件 (*)</translation>
    </message>
    <message>
        <source>Clear All Hotwords?</source>
        <translation>清除全部热词？</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
</context>
<context>
    <name>HotwordsViewModel</name>
    <message>
        <source>This will delete all %1 hotwords. This action cannot be undone.</source>
        <translation>这将删除全部 %1 个热词，且无法撤销。</translation>
    </message>
    <message>
        <source>'%1' too long (max %2 characters)</source>
        <translation>“%1”过长（最多 %2 个字符）</translation>
    </message>
    <message>
        <source>Added %1 hotword(s)</source>
        <translation>已添加 %1 个热词</translation>
    </message>
    <message>
        <source>All words already exist or invalid</source>
        <translation>所有词均已存在或无效</translation>
    </message>
    <message>
        <source>Failed to read file</source>
        <translation>读取文件失败</translation>
    </message>
    <message>
        <source>Invalid CSV file</source>
        <translation>无效的 CSV 文件</translation>
    </message>
    <message>
        <source>Imported %1 hotwords, skipped %2 duplicates</source>
        <translation>已导入 %1 个热词，跳过 %2 个重复项</translation>
    </message>
    <message>
        <source>Imported %1 hotwords</source>
        <translation>已导入 %1 个热词</translation>
    </message>
    <message>
        <source>All hotwords already exist, skipped %1</source>
        <translation>所有热词均已存在，跳过 %1 个</translation>
    </message>
    <message>
        <source>Failed to import %1 hotwords</source>
        <translation>%1 个热词导入失败</translation>
    </message>
    <message>
        <source>Exported successfully</source>
        <translation>导出成功</translation>
    </message>
    <message>
        <source>Cleared %1 hotwords</source>
        <translation>已清除 %1 个热词</translation>
    </message>
    <message>
        <source>Failed to clear hotwords</source>
        <translation>清除热词失败</translation>
    </message>
</context>
<context>
    <name>IntegrationCard</name>
    <message>
        <source>Integration</source>
        <translation>集成</translation>
    </message>
    <message>
        <source>AI Post-processing</source>
        <translation>AI 后处理</translation>
    </message>
    <message>
        <source>Text is automatically refined by Zantoc's AI after recognition. Always enabled.</source>
        <translation>识别后由 Zantoc 的 AI 自动润色文本。始终开启。</translation>
    </message>
</context>
<context>
    <name>PreferencesCard</name>
    <message>
        <source>Preferences</source>
        <translation>偏好设置</translation>
    </message>
    <message>
        <source>Appearance</source>
        <translation>外观</translation>
    </message>
    <message>
        <source>Light, Dark, or System</source>
        <translation>浅色、深色或跟随系统</translation>
    </message>
    <message>
        <source>Dark</source>
        <translation>深色</translation>
    </message>
    <message>
        <source>Light</source>
        <translation>浅色</translation>
    </message>
    <message>
        <source>System</source>
        <translation>跟随系统</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>语言</translation>
    </message>
    <message>
        <source>App display language</source>
        <translation>应用界面语言</translation>
    </message>
    <message>
        <source>Speech Language</source>
        <translation>语音语言</translation>
    </message>
    <message>
        <source>Affects ASR recognition accuracy</source>
        <translation>影响语音识别准确率</translation>
    </message>
    <message>
        <source>Translation Target</source>
        <translation>翻译目标</translation>
    </message>
    <message>
        <source>Translate into this language (Translate shortcut)</source>
        <translation>翻译成此语言（翻译快捷键）</translation>
    </message>
    <message>
        <source>Copy to Clipboard</source>
        <translation>复制到剪贴板</translation>
    </message>
    <message>
        <source>Also save transcription to clipboard after paste</source>
        <translation>粘贴后同时将转写结果保留在剪贴板</translation>
    </message>
    <message>
        <source>Share Anonymous Usage Data</source>
        <translation>共享匿名使用数据</translation>
    </message>
    <message>
        <source>Help improve Zantoc by sending anonymous usage statistics. Never includes your transcriptions, audio, or clipboard.</source>
        <translation>发送匿名使用统计以帮助改进 Zantoc，绝不包含你的转写内容、音频或剪贴板。</translation>
    </message>
</context>
<context>
    <name>PreferencesCardModel</name>
    <message>
        <source>System</source>
        <translation>跟随系统</translation>
    </message>
    <message>
        <source>Chinese (Mandarin)</source>
        <translation>中文（普通话）</translation>
    </message>
    <message>
        <source>English</source>
        <translation>英语</translation>
    </message>
    <message>
        <source>Japanese</source>
        <translation>日语</translation>
    </message>
    <message>
        <source>Korean</source>
        <translation>韩语</translation>
    </message>
    <message>
        <source>Cantonese</source>
        <translation>粤语</translation>
    </message>
</context>
<context>
    <name>SettingsView</name>
    <message>
        <source>Settings</source>
        <translation>设置</translation>
    </message>
</context>
<context>
    <name>SidebarSection</name>
    <message>
        <source>Home</source>
        <translation>首页</translation>
    </message>
    <message>
        <source>History</source>
        <translation>历史记录</translation>
    </message>
    <message>
        <source>Analytics</source>
        <translation>统计</translation>
    </message>
    <message>
        <source>Hotwords</source>
        <translation>热词</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>设置</translation>
    </message>
</context>
<context>
    <name>ShortcutStore</name>
    <message>
        <source>Dictation</source>
        <translation>听写</translation>
    </message>
    <message>
        <source>Translate</source>
        <translation>翻译</translation>
    </message>
    <message>
        <source>Global shortcut to start/stop</source>
        <translation>开始/停止的全局快捷键</translation>
    </message>
    <message>
        <source>Press to start translation</source>
        <translation>按下开始翻译</translation>
    </message>
    <message>
        <source>X11 never reports the Fn key, so this shortcut cannot work here. Choose another key, such as the right Control key.</source>
        <translation>X11 从不报告 Fn 键，因此此快捷键在这里无法使用。请选择其他按键，例如右 Control 键。</translation>
    </message>
</context>
<context>
    <name>ShortcutsCard</name>
    <message>
        <source>Shortcuts</source>
        <translation>快捷键</translation>
    </message>
    <message>
        <source>Change shortcut for %1</source>
        <translation>更改“%1”的快捷键</translation>
    </message>
    <message>
        <source>+</source>
        <translation>+</translation>
    </message>
    <message>
        <source>Press keys…</source>
        <translation>请按键…</translation>
    </message>
    <message>
        <source>Save shortcut</source>
        <translation>保存快捷键</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Intercept System Key</source>
        <translation>拦截系统按键</translation>
    </message>
    <message>
        <source>Swallow the Fn key while a shortcut uses it (most keyboards do not report Fn to Linux)</source>
        <translation>快捷键使用 Fn 键时拦截它（多数键盘不会向 Linux 报告 Fn 键）</translation>
    </message>
    <message>
        <source>Headphone Button Trigger</source>
        <translation>耳机按键触发</translation>
    </message>
    <message>
        <source>Toggle recording with the Play button on wired or wireless headphones. Music players receive the press as well.</source>
        <translation>使用有线或无线耳机的播放键开始/停止录音。音乐播放器同样会收到该按键。</translation>
    </message>
    <message>
        <source>Auto-Enter After Paste</source>
        <translation>粘贴后自动回车</translation>
    </message>
    <message>
        <source>When pasting text triggered by a headphone button, automatically press Enter to send the message. Only applies to headphone button trigger, not keyboard shortcuts.</source>
        <translation>由耳机按键触发的粘贴完成后自动按回车发送消息。仅适用于耳机按键触发，不适用于键盘快捷键。</translation>
    </message>
</context>
<context>
    <name>ShortcutsCardModel</name>
    <message>
        <source>Already used by %1</source>
        <translation>已被“%1”使用</translation>
    </message>
    <message>
        <source>Another program already uses this shortcut, so pressing it reaches that program too. Choose another shortcut, or free it in that program.</source>
        <translation>另一个程序已在使用此快捷键，按下时该程序也会收到。请选择其他快捷键，或在该程序中取消占用。</translation>
    </message>
    <message>
        <source>Unsupported key combination</source>
        <translation>不支持的组合键</translation>
    </message>
</context>
<context>
    <name>WebhookInlineSection</name>
    <message>
        <source>Webhook</source>
        <translation>Webhook</translation>
    </message>
    <message>
        <source>Send HTTP request after each transcription</source>
        <translation>每次转写后发送 HTTP 请求</translation>
    </message>
    <message>
        <source>Endpoint URL</source>
        <translation>端点 URL</translation>
    </message>
    <message>
        <source>https://example.com/webhook</source>
        <translation>https://example.com/webhook</translation>
    </message>
    <message>
        <source>Method</source>
        <translation>方法</translation>
    </message>
    <message>
        <source>POST</source>
        <translation>POST</translation>
    </message>
    <message>
        <source>PUT</source>
        <translation>PUT</translation>
    </message>
    <message>
        <source>PATCH</source>
        <translation>PATCH</translation>
    </message>
    <message>
        <source>Body Template</source>
        <translation>请求体模板</translation>
    </message>
    <message>
        <source>Variables: {{text}}, {{rawText}}, {{timestamp}}, {{duration}}, {{sessionId}}</source>
        <translation>变量：{{text}}, {{rawText}}, {{timestamp}}, {{duration}}, {{sessionId}}</translation>
    </message>
    <message>
        <source>Send Test</source>
        <translation>发送测试</translation>
    </message>
</context>
<context>
    <name>WebhookSectionModel</name>
    <message>
        <source>Invalid URL</source>
        <translation>无效的 URL</translation>
    </message>
    <message>
        <source>Error: %1</source>
        <translation>错误：%1</translation>
    </message>
    <message>
        <source>Webhook sending is not available</source>
        <translation>Webhook 发送不可用</translation>
    </message>
    <message>
        <source>Test transcription</source>
        <translation>测试转写</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Invalid method</source>
        <translation>无效的方法</translation>
    </message>
</context>
<context>
    <name>SidebarView</name>
    <message>
        <source>Hide Sidebar</source>
        <translation>隐藏侧边栏</translation>
    </message>
    <message>
        <source>Account</source>
        <translation>账户</translation>
    </message>
</context>
<context>
    <name>PageHeader</name>
    <message>
        <source>Show Sidebar</source>
        <translation>显示侧边栏</translation>
    </message>
</context>
<context>
    <name>IdentityMenuButton</name>
    <message>
        <source>Identity</source>
        <translation>身份</translation>
    </message>
    <message>
        <source>None</source>
        <comment>Identity menu</comment>
        <translation>无</translation>
    </message>
</context>
<context>
    <name>SilenceAutostopBanner</name>
    <message>
        <source>Recording auto-stopped after 3 minutes of silence</source>
        <comment>Silence auto-stop banner</comment>
        <translation>静音 3 分钟，录音已自动停止</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>关闭</translation>
    </message>
</context>
<context>
    <name>AuthView</name>
    <message>
        <source>Sign in to Zantoc</source>
        <translation>登录 Zantoc</translation>
    </message>
    <message>
        <source>Authenticate to continue using Zantoc</source>
        <translation>完成身份验证以继续使用 Zantoc</translation>
    </message>
    <message>
        <source>Sign in with Browser</source>
        <translation>使用浏览器登录</translation>
    </message>
    <message>
        <source>Switch Account</source>
        <translation>切换账号</translation>
    </message>
    <message>
        <source>Waiting for browser...</source>
        <translation>正在等待浏览器...</translation>
    </message>
    <message>
        <source>Complete sign-in in your browser, then return here.</source>
        <translation>请在浏览器中完成登录，然后回到这里。</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Authentication failed</source>
        <translation>身份验证失败</translation>
    </message>
    <message>
        <source>Try Again</source>
        <translation>重试</translation>
    </message>
    <message>
        <source>By signing in, you agree to our</source>
        <translation>登录即表示你同意我们的</translation>
    </message>
    <message>
        <source>Terms</source>
        <translation>服务条款</translation>
    </message>
    <message>
        <source>and</source>
        <translation>和</translation>
    </message>
    <message>
        <source>Privacy</source>
        <translation>隐私政策</translation>
    </message>
</context>
<context>
    <name>PermissionsView</name>
    <message>
        <source>Microphone</source>
        <translation>麦克风</translation>
    </message>
    <message>
        <source>Required for voice transcription</source>
        <translation>语音转写需要此权限</translation>
    </message>
    <message>
        <source>Accessibility</source>
        <translation>辅助功能</translation>
    </message>
    <message>
        <source>Needed for global hotkey &amp; text paste</source>
        <translation>全局快捷键和文本粘贴需要此权限</translation>
    </message>
    <message>
        <source>Continue</source>
        <translation>继续</translation>
    </message>
    <message>
        <source>You can change these later: run an X11 session with the accessibility service (AT-SPI), and enable a microphone in the sound settings</source>
        <translation>你可以稍后更改：使用带有辅助功能服务（AT-SPI）的 X11 会话，并在声音设置中启用麦克风</translation>
    </message>
    <message>
        <source>%@ needs a few permissions to work properly. Grant access below to get started.</source>
        <translation>%@ 需要一些权限才能正常工作。请在下方授予权限以开始使用。</translation>
    </message>
</context>
<context>
    <name>PermissionRow</name>
    <message>
        <source>Granted</source>
        <translation>已授权</translation>
    </message>
    <message>
        <source>Optional</source>
        <translation>可选</translation>
    </message>
    <message>
        <source>Grant</source>
        <translation>授权</translation>
    </message>
</context>
<context>
    <name>PermissionsManager</name>
    <message>
        <source>Zantoc watches its shortcut and pastes through the X server (XInput 2 and XTest). Run it in an X11 session, or under XWayland with QT_QPA_PLATFORM=xcb. To read the selection and the page address of the focused application, the desktop&apos;s accessibility service (AT-SPI) must be running.</source>
        <translation>Zantoc 通过 X 服务器（XInput 2 和 XTest）监听快捷键并粘贴文本。请在 X11 会话中运行，或在 XWayland 下设置 QT_QPA_PLATFORM=xcb 运行。要读取当前应用的选中文本和网页地址，桌面的辅助功能服务（AT-SPI）必须在运行。</translation>
    </message>
    <message>
        <source>Zantoc records through the sound server (PulseAudio or PipeWire). Make sure it is running and that a microphone is connected and enabled in the sound settings.</source>
        <translation>Zantoc 通过声音服务器（PulseAudio 或 PipeWire）录音。请确认它正在运行，并且已连接麦克风并在声音设置中启用。</translation>
    </message>
    <message>
        <source>No X11 display is reachable. Zantoc needs an X11 session (or XWayland with QT_QPA_PLATFORM=xcb).</source>
        <translation>无法连接到 X11 显示。Zantoc 需要 X11 会话（或设置了 QT_QPA_PLATFORM=xcb 的 XWayland）。</translation>
    </message>
    <message>
        <source>The X server does not offer the XInput 2 extension needed to watch the shortcut keys.</source>
        <translation>X 服务器没有提供监听快捷键所需的 XInput 2 扩展。</translation>
    </message>
    <message>
        <source>The X server does not offer the XTest extension needed to paste into other applications.</source>
        <translation>X 服务器没有提供向其他应用粘贴所需的 XTest 扩展。</translation>
    </message>
    <message>
        <source>The sound server offers no input source.</source>
        <translation>声音服务器没有提供任何输入源。</translation>
    </message>
</context>
<context>
    <name>UpdateChecker</name>
    <message>
        <source>Software Update</source>
        <translation>软件更新</translation>
    </message>
    <message>
        <source>Zantoc is updated by your system&apos;s package manager. Use it to install new versions.</source>
        <translation>Zantoc 通过系统的软件包管理器更新。请用它安装新版本。</translation>
    </message>
    <message>
        <source>The update check failed. Try again later.</source>
        <translation>检查更新失败。请稍后再试。</translation>
    </message>
    <message>
        <source>You&apos;re up to date.</source>
        <translation>已是最新版本。</translation>
    </message>
    <message>
        <source>Zantoc %1 is available (you have %2). Install it with your package manager.</source>
        <translation>Zantoc %1 已发布（你的版本是 %2）。请用软件包管理器安装。</translation>
    </message>
</context>
<context>
    <name>RecordContainer</name>
    <message>
        <source>Zantoc cannot open its history</source>
        <translation>Zantoc 无法打开历史记录</translation>
    </message>
    <message>
        <source>The file that keeps your transcriptions cannot be used, so Zantoc quits. The file has not been changed.

%1

%2</source>
        <translation>保存转写记录的文件无法使用，Zantoc 将退出。该文件未被更改。

%1

%2</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>退出</translation>
    </message>
</context>
<context>
    <name>TrayView</name>
    <message>
        <source>Open Zantoc</source>
        <translation>打开 Zantoc</translation>
    </message>
    <message>
        <source>History</source>
        <translation>历史记录</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>设置</translation>
    </message>
    <message>
        <source>Check for Updates…</source>
        <translation>检查更新…</translation>
    </message>
    <message>
        <source>Quit Zantoc</source>
        <translation>退出 Zantoc</translation>
    </message>
    <message>
        <source>Ready</source>
        <translation>就绪</translation>
    </message>
    <message>
        <source>Recording…</source>
        <translation>正在录音…</translation>
    </message>
    <message>
        <source>Finalizing…</source>
        <translation>正在完成…</translation>
    </message>
    <message>
        <source>Processing…</source>
        <translation>正在处理…</translation>
    </message>
</context>
</TS>
