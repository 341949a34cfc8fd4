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
</TS>
