/*
 * Moves the shared joint fields to or from storage through two templates, kept in a header so that
 * a joint's own source can instantiate them. The two flags of the head let a joint leave out its
 * axis, or the axis and both anchors.
 */
#pragma once
// The stored head and tail every joint class writes around its own fields.
#include "Runtime/Physics/Joint.h"
#include "Runtime/Physics/Rigidbody.h"
#include "Runtime/Serialize/SerializeTraitsMath.h"
#include "Runtime/Serialize/TransferFunctions.h"

template<class TransferFunction>
void Joint::TransferHead(TransferFunction& transfer, bool anchors, bool axis)
{
    transfer.Transfer(m_ConnectedBody, "m_ConnectedBody", kPlainEditorMask);
    if (!anchors)
        return;
    transfer.Transfer(m_Anchor, "m_Anchor", kPlainEditorMask);
    if (axis)
        transfer.Transfer(m_Axis, "m_Axis", kPlainEditorMask);
    transfer.Transfer(m_AutoConfigureConnectedAnchor, "m_AutoConfigureConnectedAnchor", kPlainEditorMask);
    // The bool before this is a single byte, so padding is needed to align the vector that
    // follows.
    transfer.Align();
    transfer.Transfer(m_ConnectedAnchor, "m_ConnectedAnchor", kPlainEditorMask);
}

template<class TransferFunction>
void Joint::TransferTail(TransferFunction& transfer)
{
    transfer.Transfer(m_BreakForce, "m_BreakForce");
    transfer.Transfer(m_BreakTorque, "m_BreakTorque");
    transfer.Transfer(m_EnableCollision, "m_EnableCollision");
    transfer.Transfer(m_EnablePreprocessing, "m_EnablePreprocessing");
}
