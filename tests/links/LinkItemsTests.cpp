// Link items as links make and destroy them through the services, and as the host sees them:
// buttons announced with their load flags, ids, slots, deferred destruction, the idle pass of
// notices and capability changes, and the name notice by WM_COPYDATA.
#include <gtest/gtest.h>
#include <set>
#include "ItemHost.h"

using namespace qiv;
using namespace itemtest;

namespace {

// CopyDataProc stores the payload here and the test compares it afterwards. The buffer holds 128
// characters of 2 bytes, so a block of more than 256 bytes is counted in g_copies but leaves this
// text as it was.
wchar_t g_copied[128];
int g_copies;
// The bytes behind lpData belong to the sender and are valid only while this message is handled,
// so they are copied out here rather than remembered by pointer.
LRESULT CALLBACK CopyDataProc(HWND w, UINT m, WPARAM wp, LPARAM lp)
{
    if (m == WM_COPYDATA) {
        auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lp);
        if (cds->dwData == 1 && cds->cbData <= sizeof g_copied)
            memcpy(g_copied, cds->lpData, cds->cbData);
        // Counted for each WM_COPYDATA, also one whose dwData or size is refused above. A count of
        // 1 with a wrong text therefore means a bad payload, a count of 0 that no message came.
        ++g_copies;
        return 1;
    }
    return DefWindowProcW(w, m, wp, lp);
}

} // namespace

TEST(LinkItems, EveryItemGetsAUniqueIdAndAButtonOfItsOwnerWindow)
{
    ItemHost h;
    ASSERT_TRUE(h.Ready());
    h.AddLink(L"ITEMA.G32");
    h.AddLink(L"ITEMB.G32");
    // The item counts are set before CreateAll, because the links make their items during that
    // call.
    Side(L"ITEMA.G32").items = 3;
    Side(L"ITEMB.G32").items = 2;
    h.CreateAll();

    // A set drops duplicates, so its size of 5 (3 items of ITEMA and 2 of ITEMB) shows that ids
    // are unique across links and not just inside one.
    std::set<uint32_t> ids;
    for (const wchar_t* f : {L"ITEMA.G32", L"ITEMB.G32"})
        for (uint32_t id : Side(f).ids) {
            // 0 is what a refused creation leaves in ids, so no made item may carry it.
            EXPECT_NE(id, 0u);
            EXPECT_NE(id, 0xFFFFFFFFu);
            ids.insert(id);
        }
    EXPECT_EQ(ids.size(), 5u);
    ASSERT_EQ(Log().added.size(), 5u);
    for (HWND b : Log().added) {
        wchar_t cls[64] = {};
        GetClassNameW(b, cls, 64);
        EXPECT_STREQ(cls, L"ORLENDO$LINK");
        EXPECT_EQ(GetParent(b), h.Owner());
        const LONG style = GetWindowLongW(b, GWL_STYLE);
        EXPECT_TRUE(style & WS_CHILD);
        EXPECT_FALSE(style & WS_VISIBLE) << "the host shows the button";
        EXPECT_EQ(SendMessageW(b, WM_USER + 1, 0, 0), 1) << "the first message of the hand-shake is answered 1";
    }

    h.Finish();
    // Finish has to come before this check and the IsWindow loop: both look at the state after the
    // links are gone, using the handles the log kept.
    EXPECT_EQ(Log().removed.size(), 5u) << "every button is taken back from the host";
    for (HWND b : Log().added)
        EXPECT_FALSE(IsWindow(b)) << "no button outlives its link";
}

TEST(LinkItems, ItemsBeyondTheFreeSlotsAreRefused)
{
    ItemHost h;
    ASSERT_TRUE(h.Ready());
    h.AddLink(L"ITEMA.G32");
    Side(L"ITEMA.G32").items = 3;
    // Three items ask for two free slots. The first two get an id and a button; the third gets id
    // 0 and no button, yet still takes an entry in ids, hence 3 ids against 2 added buttons.
    h.CreateAll(2);
    const auto& ids = Side(L"ITEMA.G32").ids;
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_NE(ids[0], 0u);
    EXPECT_NE(ids[1], 0u);
    EXPECT_EQ(ids[2], 0u);
    EXPECT_EQ(Log().added.size(), 2u);
}

TEST(LinkItems, DestructionWaitsUntilTheLinksCallReturns)
{
    ItemHost h;
    ASSERT_TRUE(h.Ready());
    h.AddLink(L"ITEMA.G32");
    LinkSide& s = Side(L"ITEMA.G32");
    s.items = 2;
    // Starts as false, and answer as 0, so that a hook which never runs fails the checks below
    // instead of passing unnoticed.
    bool stillThere = false;
    uint32_t answer = 0;
    s.onCommand = [&](uint32_t id, uint32_t command) {
        // Other commands of the link come through the same hook, so only the one this test sends
        // may destroy the item.
        if (command != 0x5000)
            return;
        answer = Service<uint32_t(__cdecl*)(uint32_t)>(s.services, LS_DestroyService)(id);
        // Evaluated while the link's call is still running: DestroyService has already answered,
        // but the window must exist and the host must not have been told of a removal. The last
        // added button is the one that receives the command.
        stillThere = IsWindow(Log().added.back()) && Log().removed.empty();
    };
    h.CreateAll();
    ASSERT_EQ(Log().added.size(), 2u);
    HWND first = Log().added[0], second = Log().added[1];   // the item of data 1 was made first

    // SendMessageW returns only when the command has been handled, so the checks after it see the
    // state once the link's call has been left.
    SendMessageW(second, WM_COMMAND, 0x5000, 0);
    EXPECT_EQ(answer, 1u);
    EXPECT_TRUE(stillThere) << "the button stays while the link's call runs";
    EXPECT_FALSE(IsWindow(second));
    ASSERT_EQ(Log().removed.size(), 1u);
    EXPECT_EQ(Log().removed[0], second);
    EXPECT_EQ(h.QueryItem(second, LQ_Caps, nullptr), 0u) << "a destroyed item answers nothing";
    EXPECT_TRUE(IsWindow(first));
    // The sibling item still answers, so the destruction took only the item whose id was given.
    EXPECT_NE(h.QueryItem(first, LQ_Caps, nullptr), 0u);

    // DestroyService of an id the link does not have fails and changes nothing.
    auto destroy = Service<uint32_t(__cdecl*)(uint32_t)>(s.services, LS_DestroyService);
    EXPECT_EQ(destroy(12345), 0u);
}

TEST(LinkItems, NoticesAreDeliveredOnIdleOncePerRequestAndARepeatWaitsForTheNextCall)
{
    ItemHost h;
    ASSERT_TRUE(h.Ready());
    h.AddLink(L"ITEMA.G32");
    LinkSide& s = Side(L"ITEMA.G32");
    auto request = [&](uint32_t id, uint32_t flag) {
        return Service<uint32_t(__cdecl*)(uint32_t, uint32_t)>(s.services, LS_RequestLinkItemNotify)(id, flag);
    };
    int notices = 0;
    s.onCommand = [&](uint32_t id, uint32_t command) {
        // The count goes up on each notice before it is compared, so notices 1 to 4 ask again and
        // the fifth does not. That bounds the whole chain at 5.
        if (command == LCMD_RequestedNotice && ++notices < 5)
            request(id, 0);   // asks again from inside its notice
    };
    h.CreateAll();
    ASSERT_EQ(s.ids.size(), 1u);
    const uint32_t id = s.ids[0];

    // Both refusals, a flag other than 0 and an id the link does not have, must leave nothing
    // pending, which the idle pass after them proves.
    EXPECT_EQ(request(id, 1), 0u) << "flag 1 is refused";
    EXPECT_EQ(request(12345, 0), 0u);
    h.IdleNotifications();
    EXPECT_EQ(notices, 0);

    MSG m;
    // With both filter bounds 0 PeekMessageW takes every message of the owner window, so what is
    // found after the request below arrived after this loop.
    while (PeekMessageW(&m, h.Owner(), WM_NULL, WM_NULL, PM_REMOVE)) {
    }
    Log().changed.clear();
    EXPECT_EQ(request(id, 0), 1u);
    ASSERT_EQ(Log().changed.size(), 1u);
    // A requested notice tells the host 0, whereas a capability change tells it 1 because the link
    // cache is then out of date.
    EXPECT_EQ(Log().changed[0], 0u);
    EXPECT_TRUE(PeekMessageW(&m, h.Owner(), WM_NULL, WM_NULL, PM_REMOVE)) << "WM_NULL wakes the host's idle loop";

    h.IdleNotifications();
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(s.ownerEnabledAtCommand, 0) << "a notice is an acting call";
    EXPECT_TRUE(IsWindowEnabled(h.Owner()));
    // The request made inside the first notice was not served in the same pass; it needs this
    // second one. Otherwise one idle pass could run on as long as a link keeps asking.
    h.IdleNotifications();
    EXPECT_EQ(notices, 2);
    // Five passes, but only notices 3, 4 and 5 are left to deliver; the other passes find no
    // request and must stay silent.
    for (int i = 0; i < 5; ++i)
        h.IdleNotifications();
    EXPECT_EQ(notices, 5);
    h.IdleNotifications();
    EXPECT_EQ(notices, 5);
}

TEST(LinkItems, ACapabilityChangeMarksTheCacheDirtyAndAVisibilityChangeLaysTheBarOut)
{
    ItemHost h;
    ASSERT_TRUE(h.Ready());
    h.AddLink(L"ITEMA.G32");
    LinkSide& s = Side(L"ITEMA.G32");
    // Without LC_ShowButton at creation, setting that flag later is a real change of visibility.
    s.caps = 0;
    h.CreateAll();
    ASSERT_EQ(Log().added.size(), 1u);
    HWND button = Log().added[0];
    auto changed = Service<uint32_t(__cdecl*)(uint32_t)>(s.services, LS_NotifyLinkItemCapsChanged);

    MSG m;
    while (PeekMessageW(&m, h.Owner(), 0, 0, PM_REMOVE)) {
    }
    Log().changed.clear();
    s.caps = LC_ShowButton;   // the hidden button is to be shown now
    EXPECT_EQ(changed(s.ids[0]), 0u);
    ASSERT_EQ(Log().changed.size(), 1u);
    EXPECT_EQ(Log().changed[0], 1u) << "the link cache is dirty";
    // Read after the change was announced, so the difference of 1 belongs to the idle pass alone:
    // the announcement is only noted, and the link is asked once, later.
    const int queriesBefore = s.queries[LQ_Caps];
    h.IdleNotifications();
    EXPECT_EQ(s.queries[LQ_Caps], queriesBefore + 1);
    EXPECT_EQ(GetPropW(button, L"CAPSCHANGED"), reinterpret_cast<HANDLE>(1));
    ASSERT_TRUE(PeekMessageW(&m, h.Owner(), WM_SIZE, WM_SIZE, PM_REMOVE));
    EXPECT_EQ(m.wParam, static_cast<WPARAM>(SIZE_RESTORED));

    // The same visibility: no new layout.
    ShowWindow(button, SW_SHOWNA);
    // The button's window is now shown and the capabilities still hold LC_ShowButton, so the idle
    // pass finds nothing to change and posts no WM_SIZE.
    changed(s.ids[0]);
    h.IdleNotifications();
    EXPECT_FALSE(PeekMessageW(&m, h.Owner(), WM_SIZE, WM_SIZE, PM_REMOVE));
}

TEST(LinkItems, ANewItemsNameGoesToTheCopyDataWindow)
{
    ItemHost h;
    ASSERT_TRUE(h.Ready());
    WNDCLASSW wc = {};
    wc.lpfnWndProc = CopyDataProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"ItemTestCopyData";
    RegisterClassW(&wc);
    HWND target = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 1, 1, nullptr, nullptr, wc.hInstance, nullptr);
    g_copies = 0;
    g_copied[0] = 0;
    // The target is set before the links are created, since the name is sent while the item is
    // being made.
    EXPECT_EQ(h.Entry<uint32_t(__cdecl*)(HWND)>(HE_SetCopyDataWindow)(target), 0u);
    h.AddLink(L"ITEMA.G32");
    Side(L"ITEMA.G32").nouns = {L"Mailbox"};
    h.CreateAll();
    EXPECT_EQ(g_copies, 1);
    EXPECT_STREQ(g_copied, L"Mailbox");
    // The host forgets the window before it is destroyed, so that no later name is sent to a dead
    // handle.
    h.Entry<uint32_t(__cdecl*)(HWND)>(HE_SetCopyDataWindow)(nullptr);
    DestroyWindow(target);
}

TEST(LinkItems, TheHostsOwnItemsHaveNoButtonAndGoAtUnload)
{
    ItemHost h;
    ASSERT_TRUE(h.Ready());
    LinkServiceTable* t = h.Services();
    const uint32_t host = h.HostLinkId();
    // The host works in its own context, as host entries 6 and 7 let it.
    LinkContextSave save = {};
    h.Entry<void(__cdecl*)(uint32_t, uint32_t, LinkContextSave*)>(HE_EnterLinkItemContext)(host, 0, &save);
    const uint32_t a = Service<uint32_t(__cdecl*)(uint32_t)>(t, LS_CreateService)(77);
    const uint32_t b = Service<uint32_t(__cdecl*)(uint32_t)>(t, LS_CreateService)(78);
    uint32_t data = 0;
    const uint32_t got = Service<uint32_t(__cdecl*)(uint32_t, uint32_t*)>(t, LS_GetLinkItemData)(b, &data);
    uint32_t* list = Service<uint32_t*(__cdecl*)()>(t, LS_GetLinkItemIdList)();
    std::vector<uint32_t> listed;
    // The id list ends with a 0 entry. It belongs to the caller, who gives it back through
    // LS_FreeHeap.
    for (uint32_t* p = list; p && *p; ++p)
        listed.push_back(*p);
    Service<void(__cdecl*)(void*)>(t, LS_FreeHeap)(list);
    const uint32_t destroyed = Service<uint32_t(__cdecl*)(uint32_t)>(t, LS_DestroyService)(a);
    h.Entry<void(__cdecl*)(uint32_t, uint32_t, LinkContextSave*)>(HE_LeaveLinkItemContext)(host, 0, &save);
    // The context is left and entered again because the deletion of item a completes only at the
    // leave; within the first context the item would merely be marked.
    h.Entry<void(__cdecl*)(uint32_t, uint32_t, LinkContextSave*)>(HE_EnterLinkItemContext)(host, 0, &save);
    const uint32_t again = Service<uint32_t(__cdecl*)(uint32_t, uint32_t*)>(t, LS_GetLinkItemData)(a, &data);
    h.Entry<void(__cdecl*)(uint32_t, uint32_t, LinkContextSave*)>(HE_LeaveLinkItemContext)(host, 0, &save);

    EXPECT_NE(a, 0u);
    EXPECT_NE(b, 0u);
    EXPECT_EQ(got, 1u);
    // Still 78, the data of item b, although the failed read of item a was given the same
    // variable: a refused LS_GetLinkItemData does not write its output.
    EXPECT_EQ(data, 78u);
    EXPECT_EQ(listed.size(), 2u);
    EXPECT_TRUE(Log().added.empty()) << "the host's items have no button";
    EXPECT_EQ(destroyed, 1u);
    EXPECT_EQ(again, 0u) << "the host's deleted item is destroyed once its call is left (nesting back to 1)";
}

TEST(LinkItems, TheItemServicesOfALinkSeeItsOwnItemsOnly)
{
    ItemHost h;
    ASSERT_TRUE(h.Ready());
    h.AddLink(L"ITEMA.G32");
    h.AddLink(L"ITEMB.G32");
    LinkSide& a = Side(L"ITEMA.G32");
    a.items = 2;
    a.caps = LC_ShowButton | LC_WantsBilevel;
    std::vector<uint32_t> listed, listedAfter;
    // The starting values differ from the expected ones (99 against 0, 9 against 1), so a command
    // hook that never ran cannot pass.
    uint32_t otherData = 99, dataSet = 9, dataGot = 0, vetoed = 9;
    a.onCommand = [&](uint32_t id, uint32_t command) {
        if (command != 0x5000)
            return;
        auto list = [&](std::vector<uint32_t>& out) {
            uint32_t* l = Service<uint32_t*(__cdecl*)()>(a.services, LS_GetLinkItemIdList)();
            for (uint32_t* p = l; p && *p; ++p)
                out.push_back(*p);
            Service<void(__cdecl*)(void*)>(a.services, LS_FreeHeap)(l);
        };
        list(listed);
        auto get = Service<uint32_t(__cdecl*)(uint32_t, uint32_t*)>(a.services, LS_GetLinkItemData);
        // Asked from inside a call of ITEMA with a valid id of ITEMB, so the refusal comes from
        // the ownership and not from an unknown id.
        otherData = get(Side(L"ITEMB.G32").ids[0], &dataGot);
        dataSet = Service<uint32_t(__cdecl*)(uint32_t, uint32_t)>(a.services, LS_SetLinkItemData)(id, 0x1234);
        get(id, &dataGot);
        vetoed = Service<uint32_t(__cdecl*)()>(a.services, LS_VetoLinkDialogClose)();
        // Deletes the other item, not the one whose command is running. The second list is taken
        // in the same call, so a deleted item leaves the list at once even though its destruction
        // is deferred.
        Service<uint32_t(__cdecl*)(uint32_t)>(a.services, LS_DestroyService)(a.ids[0]);
        list(listedAfter);
    };
    h.CreateAll();
    ASSERT_EQ(a.ids.size(), 2u);
    SendMessageW(Log().added[1], WM_COMMAND, 0x5000, 0);   // the button of a.ids[1]

    EXPECT_EQ(listed.size(), 2u);
    EXPECT_EQ(otherData, 0u) << "another link's item is not this link's to read";
    EXPECT_EQ(dataSet, 1u);
    EXPECT_EQ(dataGot, 0x1234u);
    EXPECT_EQ(vetoed, 1u) << "a current link item can veto";
    ASSERT_EQ(listedAfter.size(), 1u) << "a deleted item is no longer listed";
    EXPECT_EQ(listedAfter[0], a.ids[1]);
    // The data set reaches the link with every later call.
    EXPECT_EQ(h.QueryItem(Log().added[1], LQ_Caps, nullptr), a.caps);
}
