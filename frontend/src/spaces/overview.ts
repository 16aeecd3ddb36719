// Whether the spaces overview is open.
import { create } from "zustand";

export const useOverview = create<{ open: boolean }>(() => ({ open: false }));
export const setOverview = (open: boolean) => useOverview.setState({ open });
