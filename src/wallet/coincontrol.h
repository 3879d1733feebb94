// The user's restriction of coin selection: the outputs chosen to spend
// and where change goes. The desktop keeps one, guarded by its GUI thread.
#ifndef QUILLMARK_WALLET_COINCONTROL_H
#define QUILLMARK_WALLET_COINCONTROL_H

#include "crypto/key.h"
#include "primitives/transaction.h"
#include "support/uint256.h"

#include <set>
#include <vector>

class CCoinControl
{
public:
    // CNoDestination: change goes to a new key of the key pool.
    CDestination destChange;

    CCoinControl() { SetNull(); }

    void SetNull()
    {
        destChange = CNoDestination();
        setSelected.clear();
    }

    bool AnySelected() const { return !setSelected.empty(); }
    bool IsSelected(const uint256& hash, unsigned int n) const { return setSelected.count(COutPoint(hash, n)) != 0; }
    void Select(const COutPoint& output) { setSelected.insert(output); }
    void Deselect(const COutPoint& output) { setSelected.erase(output); }
    void DeselectAll() { setSelected.clear(); }
    void GetSelected(std::vector<COutPoint>& vOutpoints) const
    {
        vOutpoints.assign(setSelected.begin(), setSelected.end());
    }

private:
    std::set<COutPoint> setSelected;
};

#endif
