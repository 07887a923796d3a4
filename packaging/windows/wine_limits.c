// What Wine does where Windows has limits (scripts/test-windows.sh prints it beside the results):
// MAX_PATH, names Windows refuses, the Credential Manager blob size, Chinese on the console.
#include <windows.h>
#include <wincred.h>
#include <stdio.h>
#include <wchar.h>

// The error is read right after CreateFileW, before another call can replace it, and is forced to
// 0 on success, since CREATE_ALWAYS also sets a last error when it overwrites an existing file. A
// non-zero err therefore means refused.
static void tryCreate(const wchar_t *label, const wchar_t *path) {
    HANDLE h = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    DWORD err = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    printf("%-34ls len=%3zu -> %s (error %lu)\n", label, wcslen(path), err ? "refused" : "created", err);
}

int main(void) {
    wchar_t base[1024];
    GetCurrentDirectoryW(1024, base);
    // A folder chain of Chinese names to past 260 characters, made without the \\?\ prefix.
    wchar_t path[2048];
    swprintf(path, 2048, L"%ls\\probe", base);
    CreateDirectoryW(path, NULL);
    // Each round adds 18 characters, so a start of 30 ends at 264. A folder left by an earlier run
    // is accepted; any other failure ends the loop with the refused segment still in path.
    while (wcslen(path) < 250) {
        wcscat(path, L"\\初三年级语文组期中考试作文批改报告");
        if (!CreateDirectoryW(path, NULL) && GetLastError() != ERROR_ALREADY_EXISTS) {
            printf("CreateDirectoryW at len %zu failed: %lu\n", wcslen(path), GetLastError());
            break;
        }
    }
    wchar_t file[2100];
    // The name adds 15 characters with its backslash, so even a path of exactly 250 gives 265,
    // past the limit of 260.
    swprintf(file, 2100, L"%ls\\王小明_作文批改报告.pdf", path);
    tryCreate(L"file past MAX_PATH", file);
    // These four go straight under the probe folder, which keeps the path short so that a refusal
    // is about the name and not the length.
    swprintf(file, 2100, L"%ls\\probe\\CON", base);           tryCreate(L"reserved name CON", file);
    swprintf(file, 2100, L"%ls\\probe\\aux.pdf", base);       tryCreate(L"reserved name aux.pdf", file);
    swprintf(file, 2100, L"%ls\\probe\\trailing.", base);     tryCreate(L"trailing dot", file);
    swprintf(file, 2100, L"%ls\\probe\\a<b>.pdf", base);      tryCreate(L"name with <>", file);

    // Credential Manager: a generic credential's blob is at most 2560 bytes on Windows.
    for (DWORD size = 2560; size <= 2561; ++size) {
        static BYTE blob[4096];
        memset(blob, 'x', sizeof blob);
        CREDENTIALW c = {0};
        c.Type = CRED_TYPE_GENERIC;
        c.TargetName = L"LexoriaProbe/accessToken";
        c.CredentialBlob = blob;
        c.CredentialBlobSize = size;
        c.Persist = CRED_PERSIST_LOCAL_MACHINE;
        BOOL ok = CredWriteW(&c, 0);
        DWORD err = ok ? 0 : GetLastError();
        PCREDENTIALW back = NULL;
        DWORD got = 0;
        // Read back only after a successful write, so a refused size reports 0 bytes. The returned
        // credential belongs to the caller until CredFree.
        if (ok && CredReadW(L"LexoriaProbe/accessToken", CRED_TYPE_GENERIC, 0, &back)) {
            got = back->CredentialBlobSize;
            CredFree(back);
        }
        printf("CredWriteW blob %lu bytes -> %s (error %lu), read back %lu bytes\n", size,
               ok ? "stored" : "refused", err, got);
    }
    CredDeleteW(L"LexoriaProbe/accessToken", CRED_TYPE_GENERIC, 0);

    // Attributes: QtKeychain 0.15 spreads an entry of 2560 bytes or more, encrypted, over the
    // blob and up to 64 attributes of 256 bytes each.
    {
        static BYTE value[256];
        memset(value, 'y', sizeof value);
        CREDENTIAL_ATTRIBUTEW attribute = {0};
        attribute.Keyword = L"QtKeychain Attrib";
        attribute.Value = value;
        attribute.ValueSize = sizeof value;
        CREDENTIALW c = {0};
        c.Type = CRED_TYPE_GENERIC;
        c.TargetName = L"LexoriaProbe/attributes";
        c.CredentialBlob = value;
        // The blob borrows the first 16 bytes of value, as the attribute is what is being tested
        // here.
        c.CredentialBlobSize = 16;
        c.Persist = CRED_PERSIST_LOCAL_MACHINE;
        c.AttributeCount = 1;
        c.Attributes = &attribute;
        BOOL ok = CredWriteW(&c, 0);
        DWORD err = ok ? 0 : GetLastError();
        PCREDENTIALW back = NULL;
        DWORD count = 0, size = 0;
        if (ok && CredReadW(L"LexoriaProbe/attributes", CRED_TYPE_GENERIC, 0, &back)) {
            count = back->AttributeCount;
            // Attributes[0] is read only when an attribute came back; a store that drops them
            // reports 0 and 0.
            size = count ? back->Attributes[0].ValueSize : 0;
            CredFree(back);
        }
        printf("CredWriteW 1 attribute of 256 bytes -> %s (error %lu), read back %lu attributes, %lu bytes\n",
               ok ? "stored" : "refused", err, count, size);
        CredDeleteW(L"LexoriaProbe/attributes", CRED_TYPE_GENERIC, 0);
    }

    // Chinese on the console: WriteConsoleW when a console, else UTF-8 bytes.
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode, written;
    const wchar_t *text = L"下载完成：120 份报告\n";
    // GetConsoleMode fails for a pipe or a file, which makes it the test for a real console; the
    // mode itself is not used.
    if (GetConsoleMode(out, &mode)) {
        WriteConsoleW(out, text, (DWORD)wcslen(text), &written, NULL);
        printf("(console: WriteConsoleW)\n");
    } else {
        char utf8[256];
        // The length -1 makes the count include the terminating null, so n - 1 bytes are written:
        // 30 converted, 29 sent.
        int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof utf8, NULL, NULL);
        WriteFile(out, utf8, n - 1, &written, NULL);
        printf("(not a console: UTF-8 bytes; console code page %u, ACP %u)\n", GetConsoleOutputCP(), GetACP());
    }
    return 0;
}
