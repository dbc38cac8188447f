import type { LucideProps } from 'lucide-preact';
import {
  Activity, Check, ChevronRight, Clock, Copy, Download, Folder, Globe, Lock, LogOut, Mail, Minus, Pencil, Plus,
  Power, RefreshCw, Search, Settings, Shield, Smartphone, Trash, WavesHorizontal, X, Zap,
} from 'lucide-preact';
import type { ComponentType } from 'preact';

// One stroke weight for every line icon on the page.
function line(Icon: ComponentType<LucideProps>) {
  return (p: LucideProps) => <Icon size={18} strokeWidth={1.9} aria-hidden="true" {...p} />;
}

export const IconGear = line(Settings);
export const IconSignOut = line(LogOut);
export const IconBack = line(ChevronRight);
export const IconRefresh = line(RefreshCw);
export const IconSearch = line(Search);
export const IconPlus = line(Plus);
export const IconPower = line(Power);
export const IconCheck = line(Check);
export const IconCopy = line(Copy);
export const IconCross = line(X);
export const IconMinus = line(Minus);
export const IconClock = line(Clock);
export const IconPulse = line(Activity);
export const IconWaves = line(WavesHorizontal);
export const IconShield = line(Shield);
export const IconDownload = line(Download);
export const IconMail = line(Mail);
export const IconLock = line(Lock);
export const IconGlobe = line(Globe);
export const IconFolder = line(Folder);
export const IconPencil = line(Pencil);
export const IconBin = line(Trash);
export const IconBolt = line(Zap);
export const IconPhone = line(Smartphone);
