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
        <translation>本周</translation>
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
</TS>
