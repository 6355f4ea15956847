// CStringList: an ordered list of texts, added at the head or the tail.
#pragma once
#include <list>
#include <string>

// Keeps its own copies of wide texts in a linked list; a null text goes in as an empty entry that
// still counts.
class CStringList {
public:
    typedef std::list<std::wstring>::const_iterator const_iterator;

    void AddHead(const wchar_t* text) { m_items.push_front(text ? text : L""); }
    void AddTail(const wchar_t* text) { m_items.push_back(text ? text : L""); }
    void RemoveAll() { m_items.clear(); }
    size_t GetCount() const { return m_items.size(); }
    bool IsEmpty() const { return m_items.empty(); }
    // Needs a non-empty list, as GetTail does, so test IsEmpty first.
    const std::wstring& GetHead() const { return m_items.front(); }
    const std::wstring& GetTail() const { return m_items.back(); }
    const_iterator begin() const { return m_items.begin(); }
    const_iterator end() const { return m_items.end(); }

private:
    std::list<std::wstring> m_items;
};
