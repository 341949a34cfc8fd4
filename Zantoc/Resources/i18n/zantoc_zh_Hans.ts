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
</TS>
