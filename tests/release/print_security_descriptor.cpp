// Parses a security descriptor in SDDL as Windows does and prints what it
// grants, one line each, so that a test can compare it with what it means
// to grant:
//
//   owner SID|none
//   group SID|none
//   dacl protected|inherits|none
//   allow|deny|type-N SID MASK FLAGS     (each ACE in order, hex)
//
// Exits 1, saying why on stderr, when Windows does not take the SDDL.
#include <windows.h>

#include <sddl.h>

#include <cstdio>

namespace {

void PrintSid(const char* Label, PSID Sid) {
    char* Text = nullptr;
    if (Sid == nullptr) {
        std::printf("%s none\n", Label);
    } else if (ConvertSidToStringSidA(Sid, &Text)) {
        std::printf("%s %s\n", Label, Text);
        LocalFree(Text);
    } else {
        std::printf("%s unreadable (error %lu)\n", Label, GetLastError());
    }
}

const char* AceTypeName(BYTE Type, char* Buffer, size_t Size) {
    if (Type == ACCESS_ALLOWED_ACE_TYPE) {
        return "allow";
    }
    if (Type == ACCESS_DENIED_ACE_TYPE) {
        return "deny";
    }
    std::snprintf(Buffer, Size, "type-%u", static_cast<unsigned>(Type));
    return Buffer;
}

int PrintDescriptor(PSECURITY_DESCRIPTOR Descriptor) {
    PSID Owner = nullptr;
    PSID Group = nullptr;
    BOOL Defaulted = FALSE;
    if (!GetSecurityDescriptorOwner(Descriptor, &Owner, &Defaulted) ||
        !GetSecurityDescriptorGroup(Descriptor, &Group, &Defaulted)) {
        std::fprintf(stderr,
                     "print_security_descriptor: cannot read the owner or group (error %lu)\n",
                     GetLastError());
        return 1;
    }
    PrintSid("owner", Owner);
    PrintSid("group", Group);

    SECURITY_DESCRIPTOR_CONTROL Control = 0;
    DWORD Revision = 0;
    BOOL Present = FALSE;
    PACL Dacl = nullptr;
    if (!GetSecurityDescriptorControl(Descriptor, &Control, &Revision) ||
        !GetSecurityDescriptorDacl(Descriptor, &Present, &Dacl, &Defaulted)) {
        std::fprintf(stderr, "print_security_descriptor: cannot read the DACL (error %lu)\n",
                     GetLastError());
        return 1;
    }
    if (!Present || Dacl == nullptr) {
        // No DACL at all grants everyone everything.
        std::printf("dacl none\n");
        return 0;
    }
    std::printf("dacl %s\n", (Control & SE_DACL_PROTECTED) ? "protected" : "inherits");
    for (DWORD Index = 0; Index < Dacl->AceCount; ++Index) {
        void* Ace = nullptr;
        if (!GetAce(Dacl, Index, &Ace)) {
            std::fprintf(stderr, "print_security_descriptor: cannot read ACE %lu (error %lu)\n",
                         Index, GetLastError());
            return 1;
        }
        const auto* Header = static_cast<const ACE_HEADER*>(Ace);
        char TypeBuffer[16];
        const char* TypeName = AceTypeName(Header->AceType, TypeBuffer, sizeof TypeBuffer);
        if (Header->AceType != ACCESS_ALLOWED_ACE_TYPE &&
            Header->AceType != ACCESS_DENIED_ACE_TYPE) {
            // Object and callback ACEs lay out their SID elsewhere.
            std::printf("%s - - 0x%02x\n", TypeName, static_cast<unsigned>(Header->AceFlags));
            continue;
        }
        // Allowed and denied ACEs share one layout: header, mask, SID.
        const auto* Allowed = static_cast<const ACCESS_ALLOWED_ACE*>(Ace);
        char* Sid = nullptr;
        if (!ConvertSidToStringSidA(const_cast<DWORD*>(&Allowed->SidStart), &Sid)) {
            std::fprintf(stderr,
                         "print_security_descriptor: cannot read the SID of ACE %lu (error %lu)\n",
                         Index, GetLastError());
            return 1;
        }
        std::printf("%s %s 0x%08lx 0x%02x\n", TypeName, Sid,
                    static_cast<unsigned long>(Allowed->Mask),
                    static_cast<unsigned>(Header->AceFlags));
        LocalFree(Sid);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: print_security_descriptor SDDL\n");
        return 2;
    }
    PSECURITY_DESCRIPTOR Descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(argv[1], SDDL_REVISION_1, &Descriptor,
                                                              nullptr)) {
        std::fprintf(stderr,
                     "print_security_descriptor: Windows does not take the SDDL '%s' (error %lu)\n",
                     argv[1], GetLastError());
        return 1;
    }
    const int Status = PrintDescriptor(Descriptor);
    LocalFree(Descriptor);
    return Status;
}
