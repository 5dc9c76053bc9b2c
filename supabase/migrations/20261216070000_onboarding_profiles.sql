-- Each user's seller profile, one row per user. Only the signed-in owner may read or write the row; the
-- anonymous role gets nothing. Rows go when their user is deleted.

create table if not exists public.onboarding_profiles (
  user_id uuid primary key references auth.users (id) on delete cascade,
  schema_version integer not null default 1,
  profile jsonb not null,
  completed_at timestamptz
);

comment on table public.onboarding_profiles is 'The seller profile built by onboarding, one row per user.';

alter table public.onboarding_profiles enable row level security;

-- The hosted service grants every role on new public tables by default; narrow that to what the app needs.
revoke all on table public.onboarding_profiles from anon, authenticated;
grant select, insert, update on table public.onboarding_profiles to authenticated;

-- "(select auth.uid())" is evaluated once per statement rather than once per row.
create policy "Users read their own profile"
  on public.onboarding_profiles for select
  to authenticated
  using ((select auth.uid()) = user_id);

create policy "Users create their own profile"
  on public.onboarding_profiles for insert
  to authenticated
  with check ((select auth.uid()) = user_id);

create policy "Users update their own profile"
  on public.onboarding_profiles for update
  to authenticated
  using ((select auth.uid()) = user_id)
  with check ((select auth.uid()) = user_id);
