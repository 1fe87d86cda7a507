/*
 * Checks which links and folders are handed to an opener program, in what form, and that each
 * arrives as a single argument. The link tests go from the bare decision, linkToOpen, to openLink,
 * which starts a real script and is judged by the file that script writes. The folder test starts
 * no process, because revealFolder takes a callback that receives the argument list in place of a
 * launch.
 */
#include "editor/SystemBrowser.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

TEST (SystemBrowser, HandsOverOnlyWebAndMailAddresses)
{
    struct Row
    {
        const char* url;
        const char* expected; // nullptr: refused
    };

    const Row rows[] = {
        { "https://vurn.example/manual", "https://vurn.example/manual" },
        { "http://vurn.example", "http://vurn.example" },
        { "HTTPS://VURN.EXAMPLE/", "HTTPS://VURN.EXAMPLE/" },
        { "mailto:help@vurn.example", "mailto:help@vurn.example" },
        { "help@vurn.example", "mailto:help@vurn.example" },
        { "  https://vurn.example/  ", "https://vurn.example/" },
        { "https:", nullptr },
        { "https://", nullptr },
        { "https:vurn.example", nullptr },
        { "mailto:", nullptr },
        { "file:///etc/passwd", nullptr },
        { "javascript:alert(1)", nullptr },
        { "ftp://vurn.example/", nullptr },
        { "juce://juce.backend/", nullptr },
        { "-e/bin/sh", nullptr },
        { "/usr/bin/xterm", nullptr },
        { "", nullptr },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.url);
        const auto link = SystemBrowser::linkToOpen (row.url);

        if (row.expected == nullptr)
            EXPECT_FALSE (link.has_value());
        else
            EXPECT_EQ (link, std::optional<juce::String> (row.expected));
    }
}

TEST (SystemBrowser, PassesTheAddressAsOneArgumentWithoutAShell)
{
    // A stand-in opener that records its arguments, one per line.
    auto folder = juce::File::createTempFile ("opener");
    // createTempFile only picks an unused name, so the folder has to be made here.
    folder.createDirectory();
    const auto record = folder.getChildFile ("arguments");
    const auto opener = folder.getChildFile ("opener");
    // The quoted "$@" keeps each argument whole, so an address split at its space would give two
    // lines. JUCE's default line ending is "\r\n", which would leave a carriage return in the
    // interpreter's path.
    opener.replaceWithText ("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record.getFullPathName() + "'\n", false, false, "\n");
    ::chmod (opener.getFullPathName().toRawUTF8(), 0700);

    // A shell would run the touch and leave "owned" behind.
    const juce::String hostile = "https://vurn.example/?q=$(touch " + folder.getFullPathName() + "/owned)&x=`id`;'\"";
    ASSERT_TRUE (SystemBrowser::openLink (hostile, opener.getFullPathName().toStdString()));

    // The opener runs on its own; wait for what it wrote.
    const auto deadline = juce::Time::getMillisecondCounter() + 5000;
    // The script's redirection creates the file before anything is written, so the loop compares
    // content, not existence.
    while (record.loadFileAsString() != hostile + "\n" && juce::Time::getMillisecondCounter() < deadline)
        juce::Thread::yield();

    EXPECT_EQ (record.loadFileAsString(), hostile + "\n");
    EXPECT_FALSE (folder.getChildFile ("owned").exists());

    EXPECT_FALSE (SystemBrowser::openLink ("file:///etc/passwd", opener.getFullPathName().toStdString()));
    // The link is acceptable here; only the start fails.
    EXPECT_FALSE (SystemBrowser::openLink ("https://vurn.example/", "/no/such/opener"));
    folder.deleteRecursively();
}

TEST (SystemBrowser, RevealsOnlyExistingFoldersAsOneArgument)
{
    auto root = juce::File::createTempFile ("reveal");
    const auto folder = root.getChildFile ("a folder; $(id)");
    ASSERT_TRUE (folder.createDirectory());
    const auto file = folder.getChildFile ("kick.wav");
    ASSERT_TRUE (file.replaceWithText ("x"));

    struct Row
    {
        juce::File target;
        const char* shown; // nullptr: refused, nothing started
    };
    // "gone" would lie in an existing folder and is still refused, with no fallback to its parent.
    const Row rows[] = {
        { folder, "folder" },
        { file, "folder" }, // a file shows the folder it is in
        { folder.getChildFile ("gone"), nullptr },
        { folder.getChildFile ("gone").getChildFile ("deeper"), nullptr },
        { juce::File(), nullptr },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.target.getFullPathName());
        std::vector<std::vector<std::string>> started;
        const auto result = SystemBrowser::revealFolder (row.target, "opener", [&] (const std::vector<std::string>& arguments)
        {
            started.push_back (arguments);
            return true;
        });

        if (row.shown == nullptr)
        {
            EXPECT_FALSE (result);
            EXPECT_TRUE (started.empty());
        }
        else
        {
            EXPECT_TRUE (result);
            ASSERT_EQ (started.size(), 1u);
            EXPECT_EQ (started[0], (std::vector<std::string> { "opener", folder.getFullPathName().toStdString() }));
        }
    }

    // The launcher's own failure becomes the result, even for a valid folder.
    EXPECT_FALSE (SystemBrowser::revealFolder (folder, "opener", [] (const std::vector<std::string>&) { return false; }));
    root.deleteRecursively();
}
